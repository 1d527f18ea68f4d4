#include "plugins/fs/file_writer.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "base/files.h"

namespace qvn::plugins {

namespace {

struct Job {
  Fd fd;
  std::string bytes;
  std::move_only_function<void(int error)> done;
  GMainContext* answers = nullptr;
  int error = 0;
};

gboolean answer(gpointer data) {
  auto* job = static_cast<Job*>(data);
  job->done(job->error);
  delete job;
  return G_SOURCE_REMOVE;
}

// How much of a file written in pieces stays in the page cache behind its last piece.
constexpr off_t kCachedBehind = off_t{32} << 20;

// A large file saved piece by piece (a download's chunks) would otherwise stay in the page cache
// whole: a multi-GiB download fills the system's memory with a file that is only being saved,
// pushing out what the user works with, and on some machines a new page-cache page costs more
// than the copy into it. So once a file is past `kCachedBehind`, each piece's writeback starts
// as it is written, and what lies further behind is let go of once it is on disk; the cache
// holds the last few pieces, and their pages are used again. Advice only: the system writes
// dirty pages out before it lets them go, and a failure here changes nothing that was written.
void let_go_behind(int fd, std::size_t written) {
  const off_t end = ::lseek(fd, 0, SEEK_CUR);
  if (end <= kCachedBehind) return;
  const off_t start = end - static_cast<off_t>(written);
  ::sync_file_range(fd, start, static_cast<off_t>(written), SYNC_FILE_RANGE_WRITE);
  if (start > kCachedBehind) ::posix_fadvise(fd, 0, start - kCachedBehind, POSIX_FADV_DONTNEED);
}

// On the writer's thread: touches nothing but the job's own file and bytes.
void run(gpointer data, gpointer) {
  auto* job = static_cast<Job*>(data);
  if (auto written = base::write_all(job->fd.get(), job->bytes); !written) {
    job->error = written.error().value();
  } else {
    let_go_behind(job->fd.get(), job->bytes.size());
    if (::close(job->fd.release()) != 0) job->error = errno;
  }
  std::string().swap(job->bytes);  // the memory goes back here, not on the main loop
  g_main_context_invoke(job->answers, answer, job);
}

}  // namespace

FileWriter::FileWriter()
    : thread_(g_thread_pool_new(run, nullptr, 1, FALSE, nullptr)),
      answers_(g_main_context_ref_thread_default()) {}

FileWriter::~FileWriter() {
  g_thread_pool_free(thread_, FALSE, TRUE);
  g_main_context_unref(answers_);
}

void FileWriter::write(Fd fd, std::string bytes, std::move_only_function<void(int error)> done) {
  auto* job = new Job{std::move(fd), std::move(bytes), std::move(done), answers_, 0};
  g_thread_pool_push(thread_, job, nullptr);
}

}  // namespace qvn::plugins
