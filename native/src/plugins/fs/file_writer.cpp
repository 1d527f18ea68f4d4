#include "plugins/fs/file_writer.h"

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

// On the writer's thread: touches nothing but the job's own file and bytes.
void run(gpointer data, gpointer) {
  auto* job = static_cast<Job*>(data);
  if (auto written = base::write_all(job->fd.get(), job->bytes); !written) {
    job->error = written.error().value();
  } else if (::close(job->fd.release()) != 0) {
    job->error = errno;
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
