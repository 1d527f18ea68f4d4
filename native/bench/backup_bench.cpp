// backup_bench: the backup engine's figures, each beside a reference measured in the same run.
//
//   hashing      the scanner hashing a 1 GiB file, against sha256sum on the same file
//   rescan       a rescan of 50 000 unchanged files in "done", against find -printf '%s %T@'
//   queue        backup_take_pending (limit 2) and backup_mark_done latency with 100 000 rows
//   reply        time and peak memory to encode a 200 MiB backup_read_file_bytes reply
//
// Everything is made in a temporary folder ($QVN_BENCH_DIR or the system's) and removed at the
// end. Files are read from the page cache in both the measured run and the reference.
#include <sqlite3.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "backup/commands.h"
#include "backup/scan.h"
#include "backup/store.h"
#include "lib/replies.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using namespace qvn;

namespace {

double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// Runs a shell command with its output discarded; the seconds it took.
double timed_command(const std::string& command) {
  auto start = Clock::now();
  // The time includes starting the shell and the command. The redirection is appended at the end,
  // so in a list of commands it would cover only the last one.
  if (std::system((command + " > /dev/null").c_str()) != 0) {
    std::fprintf(stderr, "reference command failed: %s\n", command.c_str());
    std::exit(1);
  }
  return seconds_since(start);
}

// The fixed seed gives the same bytes on each run. Whole blocks of 131072 words (1 MiB) are
// generated and the last write is cut to the bytes still owed, so the size need not be a multiple
// of the block.
void write_random_file(const fs::path& path, std::uint64_t size) {
  std::ofstream out(path, std::ios::binary);
  std::mt19937_64 rng(42);
  std::vector<std::uint64_t> block(1 << 17);  // 1 MiB
  for (std::uint64_t written = 0; written < size;) {
    for (auto& w : block) w = rng();
    std::uint64_t n = std::min<std::uint64_t>(size - written, block.size() * 8);
    out.write(reinterpret_cast<const char*>(block.data()), static_cast<std::streamsize>(n));
    written += n;
  }
}

// Ends the process on failure, so callers use the returned state without a check. The caller owns
// it, and it goes away with the caller's scope.
std::unique_ptr<backup::BackupState> fresh_state(const fs::path& dir) {
  auto state = backup::init_backup_state(dir);
  if (!state) {
    std::fprintf(stderr, "backup state: %s\n", state.error().c_str());
    std::exit(1);
  }
  return std::move(*state);
}

void exec(backup::BackupState& state, const std::string& sql) {
  auto db = state.db.lock();
  if (auto r = (*db)->exec(sql); !r) {
    std::fprintf(stderr, "sql: %s\n", r.error().c_str());
    std::exit(1);
  }
}

// exec has released its own lock by the time the row id is read. The id is right as long as
// nothing else inserts through this connection in between.
std::int64_t add_folder_row(backup::BackupState& state, const fs::path& root) {
  exec(state, "INSERT INTO watched_folder (local_path, vault_folder_id, added_at) VALUES ('" +
                  root.string() + "', 'v', 't')");
  auto db = state.db.lock();
  return (*db)->last_insert_rowid();
}

// Takes its own copy to sort, so the caller's order stays. The index is rounded down: for 200
// samples, p = 0.95 gives 0.95 * 199 = 189.05, hence index 189. The vector must not be empty, or
// size() - 1 wraps round.
double percentile(std::vector<double> v, double p) {
  std::sort(v.begin(), v.end());
  return v[static_cast<std::size_t>(p * (v.size() - 1))];
}

void bench_hashing(const fs::path& work) {
  fs::path root = work / "hash";
  fs::create_directories(root);
  const std::uint64_t size = 1ull << 30;
  write_random_file(root / "one-gib.bin", size);
  std::string file = (root / "one-gib.bin").string();
  (void)timed_command("cat '" + file + "'");  // into the page cache

  // The best of three runs is kept on both sides, which drops runs disturbed by other work. The
  // huge starting value is replaced by the first run.
  double ours = 1e9, reference = 1e9;
  for (int run = 0; run < 3; ++run) {
    // Each run starts from an empty database, so the scanner meets the file as new and has to hash
    // it again; the new_items check below confirms that. The previous state was destroyed at the
    // end of its loop pass, before its folder is removed.
    fs::remove_all(work / "hash-db");
    auto state = fresh_state(work / "hash-db");
    std::int64_t id = add_folder_row(*state, root);
    auto start = Clock::now();
    auto report = backup::scan_folder(*state, id, root.string());
    ours = std::min(ours, seconds_since(start));
    if (!report || report->new_items != 1) std::exit(1);
    reference = std::min(reference, timed_command("sha256sum '" + file + "'"));
  }
  double mib = static_cast<double>(size) / (1 << 20);
  // The ratio is reference time over scanner time, so above 1 the scanner is faster: 2 s against 1
  // s gives 2.00.
  std::printf("hashing 1 GiB     scanner %8.0f MiB/s   sha256sum %8.0f MiB/s   ratio %.2f\n",
              mib / ours, mib / reference, reference / ours);
  fs::remove_all(root);
}

void bench_rescan(const fs::path& work) {
  fs::path root = work / "tree";
  const int files = 50'000;
  for (int d = 0; d < 50; ++d) fs::create_directories(root / ("dir" + std::to_string(d)) / "sub");
  // i % 50 spreads the files evenly, 1000 to each directory, and each third file goes one level
  // deeper into "sub".
  for (int i = 0; i < files; ++i) {
    fs::path dir = root / ("dir" + std::to_string(i % 50));
    if (i % 3 == 0) dir /= "sub";
    // The number in the text makes each file's content distinct. The temporary stream closes at
    // the end of the statement, so the file is complete before the scan.
    std::ofstream(dir / ("file-" + std::to_string(i) + ".jpg")) << "content of file " << i;
  }
  auto state = fresh_state(work / "tree-db");
  std::int64_t id = add_folder_row(*state, root);
  auto first = backup::scan_folder(*state, id, root.string());
  if (!first || first->new_items != static_cast<std::uint64_t>(files)) std::exit(1);
  // Moves each row to "done", the state whose rescan is being measured. The first scan above is
  // preparation and is not timed.
  exec(*state, "UPDATE backup_item SET status='done', remote_file_id='r'");

  double ours = 1e9, reference = 1e9;
  for (int run = 0; run < 3; ++run) {
    auto start = Clock::now();
    auto report = backup::scan_folder(*state, id, root.string());
    ours = std::min(ours, seconds_since(start));
    // A run counts only if the scan skipped all the files; otherwise the figure would include
    // other work than checking unchanged files.
    if (!report || report->skipped != static_cast<std::uint64_t>(files)) std::exit(1);
    reference = std::min(reference,
                         timed_command("find '" + root.string() + "' -type f -printf '%s %T@\\n'"));
  }
  std::printf("rescan 50000      scanner %8.0f files/s  find %13.0f files/s  ratio %.2f\n",
              files / ours, files / reference, reference / ours);
  fs::remove_all(root);
}

// The rows are inserted directly and name files that do not exist, so this measures the queue's
// database work and no file reading.
void bench_queue(const fs::path& work) {
  auto state = fresh_state(work / "queue-db");
  std::int64_t id = add_folder_row(*state, work);
  const int rows = 100'000;
  {
    // The inner block ends the prepared statement and gives back the database lock before the
    // timed calls, which work on the same state.
    auto db = state->db.lock();
    // One transaction for all the rows avoids a commit for each insert.
    if (!(*db)->exec("BEGIN")) std::exit(1);
    auto insert = (*db)->prepare(
        "INSERT INTO backup_item (watched_id, local_path, relative_path, content_hash, file_size, "
        "mtime_ns, status, updated_at) VALUES (?1, ?2, ?3, ?4, 1000, 1, 'pending', ?5)");
    std::vector<std::uint8_t> hash(32, 0xab);
    for (int i = 0; i < rows; ++i) {
      std::string rel = "photos/2024/img_" + std::to_string(i) + ".jpg";
      insert->bind(1, id).bind(2, "/home/user/" + rel).bind(3, rel).bind_blob(4, hash);
      // Ten consecutive rows share a timestamp, since i / 10 is an integer division; the 100000
      // rows span 10000 seconds.
      insert->bind(5, backup::format_timestamp(1700000000 + i / 10));
      if (!insert->run()) std::exit(1);
      // SQLite refuses new bindings on a statement that has been stepped until it is reset.
      insert->reset();
    }
    if (!(*db)->exec("COMMIT")) std::exit(1);
  }

  std::vector<double> take_ms, done_ms;
  std::vector<std::int64_t> claimed;
  for (int i = 0; i < 200; ++i) {
    auto start = Clock::now();
    auto items = backup::backup_take_pending(*state, 2);
    take_ms.push_back(seconds_since(start) * 1000);
    // 200 calls of two items need 400 pending rows, so the queue stays nearly full throughout. A
    // short answer ends the run, which also guarantees that claimed has enough ids for the loops
    // below.
    if (!items || items->size() != 2) std::exit(1);
    for (const auto& item : *items) claimed.push_back(item.id);
  }
  // Marks the first 200 of the 400 claimed items, one call for each sample.
  for (std::size_t i = 0; i < 200; ++i) {
    auto start = Clock::now();
    if (!backup::backup_mark_done(*state, claimed[i], "remote-" + std::to_string(i))) std::exit(1);
    done_ms.push_back(seconds_since(start) * 1000);
  }
  // The reference: the same connection's cost of one indexed single-row read.
  std::vector<double> read_ms;
  for (int i = 0; i < 200; ++i) {
    // The clock starts before the lock and the prepare, so the reference covers them as well as
    // the read.
    auto start = Clock::now();
    auto db = state->db.lock();
    auto stmt = (*db)->prepare("SELECT status FROM backup_item WHERE id=?1");
    stmt->bind(1, claimed[i]);
    (void)stmt->step();
    read_ms.push_back(seconds_since(start) * 1000);
  }
  std::printf("take_pending(2)   100000 rows: median %.3f ms  p95 %.3f ms\n",
              percentile(take_ms, 0.5), percentile(take_ms, 0.95));
  std::printf(
      "mark_done         100000 rows: median %.3f ms  p95 %.3f ms   (synchronous FULL: "
      "one WAL sync per call)\n",
      percentile(done_ms, 0.5), percentile(done_ms, 0.95));
  std::printf("reference         one indexed row read: median %.4f ms\n", percentile(read_ms, 0.5));
}

// The file is exactly as large as the read limit. It is scanned first because the read function
// finds it by its item id, not by a path.
void bench_reply(const fs::path& work) {
  fs::path root = work / "reply";
  fs::create_directories(root);
  const std::uint64_t size = backup::IPC_READ_LIMIT;
  write_random_file(root / "big.bin", size);
  auto state = fresh_state(work / "reply-db");
  std::int64_t id = add_folder_row(*state, root);
  if (!backup::scan_folder(*state, id, root.string())) std::exit(1);
  (void)timed_command("cat '" + (root / "big.bin").string() + "'");

  // Each measurement runs in a child of its own, so its peak resident size is its own.
  auto in_child = [&](auto body) {
    int pipefd[2];
    if (::pipe(pipefd) != 0) std::exit(1);
    // The child gets the open state by copy. It leaves through _exit because a normal exit would
    // run the inherited exit handler, which deletes the work folder the parent still needs.
    pid_t pid = ::fork();
    if (pid == 0) {
      ::close(pipefd[0]);
      double result[2] = {0, 0};
      body(result);
      if (::write(pipefd[1], result, sizeof result) < 0) ::_exit(1);
      ::_exit(0);
    }
    ::close(pipefd[1]);
    double result[2] = {0, 0};
    // Two doubles fit in one atomic pipe write, so a single read gets both. If the child fails
    // before writing, the pipe closes empty, the read returns 0 and the benchmark stops; this
    // relies on the parent having closed its own write end.
    if (::read(pipefd[0], result, sizeof result) != sizeof result) std::exit(1);
    ::close(pipefd[0]);
    int status = 0;
    rusage usage{};
    ::wait4(pid, &status, 0, &usage);
    // wait4 reports the usage of this one child. Linux gives ru_maxrss in KiB, so dividing by 1024
    // yields MiB.
    return std::array<double, 3>{result[0], result[1], usage.ru_maxrss / 1024.0};  // MiB
  };
  // A child that does nothing shows how much memory comes with the fork itself; it is subtracted
  // from both peaks below.
  auto idle = in_child([](double* r) { r[0] = r[1] = 0; });
  auto encode = in_child([&](double* r) {
    auto start = Clock::now();
    replies::JsonBytesSink sink;
    // Item 1 is the big file: the database is new and the scanned folder holds nothing else.
    if (!backup::backup_read_file_bytes(*state, 1, sink)) ::_exit(1);
    // finish belongs to the timed part, as the reply is not complete without it.
    std::string text = sink.finish();
    r[0] = seconds_since(start);
    r[1] = static_cast<double>(text.size()) / (1 << 20);
  });
  auto plain = in_child([&](double* r) {
    auto start = Clock::now();
    auto bytes = backup::backup_read_file_bytes(*state, 1);
    if (!bytes) ::_exit(1);
    r[0] = seconds_since(start);
    r[1] = static_cast<double>(bytes->size()) / (1 << 20);
  });
  std::printf(
      "reply 200 MiB     encode %.3f s, reply %.0f MiB, peak %.0f MiB above a bare "
      "child (%.2f x the reply)\n",
      encode[0], encode[1], encode[2] - idle[2], (encode[2] - idle[2]) / encode[1]);
  // Here the ratio is plain time over encode time, so it falls as encoding gets dearer: 0.1 s
  // against 0.4 s gives 0.25.
  std::printf("reference         reading the bytes alone %.3f s, peak %.0f MiB   ratio %.2f\n",
              plain[0], plain[2] - idle[2], plain[0] / encode[0]);
  fs::remove_all(root);
}

}  // namespace

// Global because the exit handler is a plain function pointer and can capture nothing.
fs::path g_work;  // removed however the run ends, a failed step included

int main(int argc, char** argv) {
  const char* base = std::getenv("QVN_BENCH_DIR");
  fs::path parent = base ? fs::path(base) : fs::temp_directory_path();
  std::string pattern = (parent / "qvn-backup-bench-XXXXXX").string();
  // mkdtemp writes the chosen name over the X characters in place, so pattern holds the real path
  // only after this call.
  if (!::mkdtemp(pattern.data())) return 1;
  fs::path work = pattern;
  g_work = work;
  // The benchmarks stop with std::exit, which does not unwind main's locals, so the cleanup hangs
  // on process exit instead. The error code overload keeps a failed removal from throwing there.
  std::atexit([] {
    std::error_code ec;
    fs::remove_all(g_work, ec);
  });
  // A name that matches none of the four benchmarks runs nothing and still returns 0.
  std::string only = argc > 1 ? argv[1] : "";
  std::printf("backup_bench in %s\n", work.c_str());
  if (only.empty() || only == "hashing") bench_hashing(work);
  if (only.empty() || only == "rescan") bench_rescan(work);
  if (only.empty() || only == "queue") bench_queue(work);
  if (only.empty() || only == "reply") bench_reply(work);
  return 0;
}
