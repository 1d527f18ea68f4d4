// gobject_ptr.h: owning handles for GLib objects, so early returns cannot leak a reference.
#pragma once

#include <glib-object.h>

#include <memory>

namespace qvn::plugins {

struct GObjectUnref {
  void operator()(gpointer object) const {
    if (object) g_object_unref(object);
  }
};

// Takes over one reference of a GObject (`GPtr<SoupMessage> m(soup_message_new(...))`).
template <typename T>
using GPtr = std::unique_ptr<T, GObjectUnref>;

struct GErrorFree {
  void operator()(GError* error) const {
    if (error) g_error_free(error);
  }
};
using ErrorPtr = std::unique_ptr<GError, GErrorFree>;

struct GFreeDeleter {
  void operator()(gpointer p) const { g_free(p); }
};
using GCharPtr = std::unique_ptr<char, GFreeDeleter>;

}  // namespace qvn::plugins
