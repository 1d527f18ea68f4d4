/*
 * Assembles the context the shell starts from: identity, main window, content security policy,
 * embedded web files, capabilities and icon. The compiled build settings come first, because both
 * the capability text and the policy are derived from them. Each step that can fail returns its
 * error text at once, so a caller gets either a complete context or a reason.
 */
#include "config/context.h"

#include <gdk-pixbuf/gdk-pixbuf.h>

#include <map>

#include "config/csp.h"
#include "config/settings.h"
#include "shell/capability.h"

namespace qvn::config {

namespace {

shell::WindowConfig main_window() {
  shell::WindowConfig w;
  w.label = "main";
  w.title = "Quorvane";
  w.url = "index.html";
  w.width = 800;
  w.height = 600;
  w.resizable = w.maximizable = w.minimizable = w.closable = true;
  w.decorations = true;
  w.visible = true;
  w.focus = true;
  return w;  // everything else stays the shell's default: not centred, no devtools, not private
}

std::expected<shell::Icon, std::string> window_icon() {
  // The stream borrows the embedded bytes; with no destroy function given, GLib will not try to
  // free them.
  GInputStream* stream = g_memory_input_stream_new_from_data(
      internal::kWindowIconPng.data(), static_cast<gssize>(internal::kWindowIconPng.size()),
      nullptr);
  GError* error = nullptr;
  GdkPixbuf* pixbuf = gdk_pixbuf_new_from_stream(stream, nullptr, &error);
  g_object_unref(stream);
  if (!pixbuf) {
    std::string text = error ? error->message : "unknown error";
    g_clear_error(&error);
    return std::unexpected("window icon: " + text);
  }
  // Ensures four channels per pixel, which the row copy below relies on. FALSE means no colour is
  // turned transparent.
  GdkPixbuf* rgba = gdk_pixbuf_add_alpha(pixbuf, FALSE, 0, 0, 0);
  g_object_unref(pixbuf);
  shell::Icon icon;
  icon.width = gdk_pixbuf_get_width(rgba);
  icon.height = gdk_pixbuf_get_height(rgba);
  const int stride = gdk_pixbuf_get_rowstride(rgba);
  const guint8* pixels = gdk_pixbuf_read_pixels(rgba);
  // Rows in a pixbuf may be padded up to the stride, so each is copied without its padding: a
  // 32-pixel row contributes 128 bytes whatever the stride.
  for (int y = 0; y < icon.height; ++y) {
    icon.rgba.insert(icon.rgba.end(), pixels + y * stride, pixels + y * stride + icon.width * 4);
  }
  g_object_unref(rgba);
  return icon;
}

}  // namespace

std::expected<shell::Context, std::string> generate_context() {
  auto settings = compiled_build_settings();
  if (!settings) return std::unexpected(settings.error());

  // The keys are the placeholder names looked up in the capability text, so the two must be
  // changed together.
  const std::map<std::string, std::string> hosts{
      {"webOrigin", settings->web_origin},
      {"serviceSubdomains", settings->service_subdomains},
      {"bucketOrigin", settings->bucket_origin},
  };
  auto capability_text = shell::substitute_placeholders(internal::kCapabilitiesJson, hosts);
  if (!capability_text) return std::unexpected(capability_text.error());
  // GLib falls back to the password database when HOME is unset.
  auto capabilities = shell::parse_capabilities(*capability_text, g_get_home_dir());
  if (!capabilities) return std::unexpected(capabilities.error());

  auto icon = window_icon();
  if (!icon) return std::unexpected(icon.error());

  shell::Context context;
  context.identifier = kIdentifier;
  context.package = {"Quorvane", "0.5.0", "Quorvane, end-to-end encrypted cloud storage", "you"};
  context.windows.push_back(main_window());
  context.csp = content_security_policy(*settings);
  // The context keeps only a pointer, so the table has to outlive it.
  context.assets = &embedded_assets();
  context.capabilities = std::move(*capabilities);
  context.icon = std::move(*icon);
  return context;
}

}  // namespace qvn::config
