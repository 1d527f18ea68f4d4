// picked_paths.h: the files and folders the user picked in a dialog during this run.
//
// The dialogs plugin admits every picked path (in its real form, see safe_path.h); the fs
// plugin admits those paths beside its scopes for the rest of the run. Only the path itself is
// admitted, not what lies below a picked folder. Folders picked in the folder dialog are kept
// apart as well, exactly as the dialog answered them: only those may become watched backup
// folders, whose whole content the page then reads. One set per application, kept among its
// states. Main thread only.
#pragma once

#include <set>
#include <string>
#include <string_view>

#include "shell/app.h"

namespace qvn::plugins {

class PickedPaths {
 public:
  // Admits `path` as picked: its real form when its folder exists, else nothing (a path in a
  // folder that does not exist cannot be written anyway). Returns whether it was admitted.
  bool admit(std::string_view path);
  bool admits(std::string_view real_path) const;
  std::size_t size() const { return paths_.size(); }

  // A folder the user chose in the folder dialog, as the dialog answered it.
  void admit_folder(std::string_view path) { folders_.emplace(path); }
  bool folder_picked(std::string_view path) const { return folders_.contains(path); }

 private:
  std::set<std::string, std::less<>> paths_;
  std::set<std::string, std::less<>> folders_;
};

// The application's one set, registered on first use.
PickedPaths& picked_paths(shell::App& app);

}  // namespace qvn::plugins
