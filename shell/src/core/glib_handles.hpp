#pragma once
// Owning handles for GLib, GObject and toolkit values: each frees its value the
// way its library asks when it goes out of scope, so no path forgets a release.
//   GObjectPtr<WebKitSettings> settings(webkit_settings_new());
//   GlibHandle<SecretValue, secret_value_unref> value(secret_item_get_secret(item));
#include <glib-object.h>

#include <memory>

namespace shell {

template <auto Free>
struct GlibFree {
  template <typename T>
  void operator()(T* value) const {
    if (value) Free(value);
  }
};

// A value released by `Free`, for the types without an alias below.
template <typename T, auto Free>
using GlibHandle = std::unique_ptr<T, GlibFree<Free>>;

template <typename T>
using GObjectPtr = GlibHandle<T, g_object_unref>;
using GCharPtr = GlibHandle<gchar, g_free>;
using GErrorPtr = GlibHandle<GError, g_error_free>;
using GBytesPtr = GlibHandle<GBytes, g_bytes_unref>;
using GHashTablePtr = GlibHandle<GHashTable, g_hash_table_unref>;
// A list that owns its cells but not what they point to.
using GListPtr = GlibHandle<GList, g_list_free>;

inline void free_object_list(GList* list) { g_list_free_full(list, g_object_unref); }
// A list that owns its cells and a reference to each object in them.
using GObjectListPtr = GlibHandle<GList, free_object_list>;

// A GError out-parameter that lands in a handle: `call(..., error.out())`.
class GErrorSlot {
 public:
  GError** out() { return &raw_; }
  GError* get() const { return raw_; }
  explicit operator bool() const { return raw_ != nullptr; }
  GErrorSlot() = default;
  ~GErrorSlot() {
    if (raw_) g_error_free(raw_);
  }
  GErrorSlot(const GErrorSlot&) = delete;
  GErrorSlot& operator=(const GErrorSlot&) = delete;

 private:
  GError* raw_ = nullptr;
};

}  // namespace shell
