// file_writer.h: the fs plugin's whole-file writes, done on a thread of their own.
//
// A download saves its file 10 MiB a write. On the main loop each write (into fresh page-cache
// pages, the slowest copy of a download) would also hold up the HTTP reads and byte-channel
// replies of the next chunks, and they it; on their own thread the two overlap. One thread runs
// the writes in the order they were asked for, so appends to one file never change places; the
// answer is given on the main loop, where the writer was made. Of a large file only the last
// pieces stay in the page cache (see `let_go_behind`).
#pragma once

#include <glib.h>

#include <functional>
#include <string>

#include "plugins/fs/safe_path.h"

namespace qvn::plugins {

class FileWriter {
 public:
  FileWriter();
  ~FileWriter();  // waits for the writes asked for
  FileWriter(const FileWriter&) = delete;
  FileWriter& operator=(const FileWriter&) = delete;

  // Writes all of `bytes` to the open file `fd` and closes it, then calls `done` on the main
  // loop with 0, or the errno value of the write or the close that failed.
  void write(Fd fd, std::string bytes, std::move_only_function<void(int error)> done);

 private:
  GThreadPool* thread_ = nullptr;
  GMainContext* answers_ = nullptr;  // where the answers are given
};

}  // namespace qvn::plugins
