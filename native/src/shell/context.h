// context.h: everything the build fixes about the program, handed to the builder.
//
// native/config generates the one instance (`qvn::config::generate_context`) on the start-up
// thread; it is read-only afterwards.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "shell/assets.h"
#include "shell/capability.h"

namespace qvn::shell {

struct WindowConfig {
  std::string label;
  std::string title;
  std::string url;  // embedded page the window opens ("index.html")
  int width = 800;  // logical pixels
  int height = 600;
  bool resizable = true;
  bool maximizable = true;
  bool minimizable = true;
  bool closable = true;
  bool decorations = true;
  bool visible = true;
  bool focus = true;
  bool maximized = false;
  bool fullscreen = false;
  bool center = false;
  bool always_on_top = false;
  bool always_on_bottom = false;
  bool skip_taskbar = false;
  bool zoom_hotkeys = false;
  bool devtools = false;
  bool javascript = true;
  bool incognito = false;
};

struct Icon {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> rgba;  // four bytes a pixel
};

struct PackageInfo {
  std::string product_name;
  std::string version;
  std::string description;
  std::string authors;
};

struct Context {
  std::string identifier;  // "com.quorvane.cloud": names the program's folders
  PackageInfo package;
  std::vector<WindowConfig> windows;
  std::string csp;  // the policy text before the per-answer nonce and hashes are added
  const AssetTable* assets = nullptr;
  Capabilities capabilities;
  Icon icon;
};

}  // namespace qvn::shell
