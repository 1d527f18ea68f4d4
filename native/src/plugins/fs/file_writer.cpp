#include "plugins/fs/file_writer.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <optional>
#include <utility>

#include "base/files.h"

namespace qvn::plugins {

namespace {

struct Job {
  Fd fd;
  std::string bytes;
  std::string path;
  shell::Responder reply;
  GMainContext* answers = nullptr;
  std::optional<std::string> failure;
};

std::string write_error(const std::string& path, int error) {
  return "write " + path + ": " + std::strerror(error);
}

gboolean answer(gpointer data) {
  auto* job = static_cast<Job*>(data);
  if (job->failure) {
    job->reply.error(*job->failure);
  } else {
    job->reply.ok_json(nullptr);
  }
  delete job;
  return G_SOURCE_REMOVE;
}

// On the writer's thread: touches nothing but the job's own file and bytes.
void run(gpointer data, gpointer) {
  auto* job = static_cast<Job*>(data);
  if (auto written = base::write_all(job->fd.get(), job->bytes); !written) {
    job->failure = write_error(job->path, written.error().value());
  } else if (::close(job->fd.release()) != 0) {
    job->failure = write_error(job->path, errno);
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

void FileWriter::write(Fd fd, std::string bytes, std::string path, shell::Responder reply) {
  auto* job = new Job{std::move(fd),    std::move(bytes), std::move(path),
                      std::move(reply), answers_,         std::nullopt};
  g_thread_pool_push(thread_, job, nullptr);
}

}  // namespace qvn::plugins
