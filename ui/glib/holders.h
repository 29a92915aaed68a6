// SPDX-License-Identifier: MIT
// Owners for GLib, GObject and WebKit handles, so that no code of ours frees,
// unrefs or disconnects by hand: a ref-counting pointer for GObjects and
// boxed types, unique_ptr deleters for g_free, GError, GList and string
// vectors, an out-pointer for GError**, and a signal connection and a source
// id that end themselves. Main thread only, like the objects they hold.
#pragma once

#include <glib-object.h>

#include <memory>
#include <utility>

namespace quirelle::ui {

// How a type is referenced. GObjects by default (a floating reference, as
// GTK widgets start with, is sunk); boxed types name their own functions.
template <typename T>
struct GRefTraits {
  static T* Ref(T* p) { return static_cast<T*>(g_object_ref_sink(p)); }
  static void Unref(T* p) { g_object_unref(p); }
};

#define QUIRELLE_GREF_TRAITS(Type, ref, unref)            \
  template <>                                             \
  struct GRefTraits<Type> {                               \
    static Type* Ref(Type* p) { return ref(p); }          \
    static void Unref(Type* p) { unref(p); }              \
  }

// A reference to a GObject (or boxed type) that is given back when the
// holder goes. Copying takes another reference; Adopt takes over one that
// a transfer-full call returned.
template <typename T>
class GRef {
 public:
  GRef() = default;
  GRef(std::nullptr_t) {}  // NOLINT: implicit by design
  explicit GRef(T* p) : ptr_(p ? GRefTraits<T>::Ref(p) : nullptr) {}
  static GRef Adopt(T* p) {
    GRef r;
    r.ptr_ = p;
    return r;
  }
  GRef(const GRef& o) : GRef(o.ptr_) {}
  GRef(GRef&& o) noexcept : ptr_(std::exchange(o.ptr_, nullptr)) {}
  GRef& operator=(GRef o) noexcept {
    std::swap(ptr_, o.ptr_);
    return *this;
  }
  ~GRef() {
    if (ptr_) GRefTraits<T>::Unref(ptr_);
  }

  T* get() const { return ptr_; }
  T* operator->() const { return ptr_; }
  explicit operator bool() const { return ptr_ != nullptr; }
  void reset() { GRef().swap(*this); }
  void swap(GRef& o) noexcept { std::swap(ptr_, o.ptr_); }

 private:
  T* ptr_ = nullptr;
};

QUIRELLE_GREF_TRAITS(GMainLoop, g_main_loop_ref, g_main_loop_unref);

template <typename T>
GRef<T> AdoptGRef(T* p) {
  return GRef<T>::Adopt(p);
}

struct GFreeDeleter {
  void operator()(void* p) const { g_free(p); }
};
struct GErrorDeleter {
  void operator()(GError* e) const { g_error_free(e); }
};
struct GStrvDeleter {
  void operator()(char** v) const { g_strfreev(v); }
};
struct GListDeleter {
  void operator()(GList* l) const { g_list_free(l); }
};

// Strings and buffers that g_malloc gave us.
template <typename T = char>
using GUniquePtr = std::unique_ptr<T, GFreeDeleter>;
using GErrorPtr = std::unique_ptr<GError, GErrorDeleter>;
using GStrvPtr = std::unique_ptr<char*, GStrvDeleter>;
using GListPtr = std::unique_ptr<GList, GListDeleter>;

// For a GError** argument: `GErrorOut error; f(..., error.out()); if (error) ...`.
class GErrorOut {
 public:
  GError** out() { return &error_; }
  explicit operator bool() const { return error_ != nullptr; }
  const char* message() const { return error_ ? error_->message : ""; }
  ~GErrorOut() {
    if (error_) g_error_free(error_);
  }

 private:
  GError* error_ = nullptr;
};

// A signal handler that is disconnected when the holder goes, unless its
// instance went first.
class ScopedSignal {
 public:
  ScopedSignal() = default;
  ScopedSignal(gpointer instance, gulong id) : id_(id) { g_weak_ref_init(&instance_, instance); }
  ScopedSignal(ScopedSignal&& o) noexcept { *this = std::move(o); }
  ScopedSignal& operator=(ScopedSignal&& o) noexcept {
    if (this != &o) {
      Disconnect();
      GObject* instance = static_cast<GObject*>(g_weak_ref_get(&o.instance_));
      g_weak_ref_set(&instance_, instance);
      if (instance) g_object_unref(instance);
      id_ = std::exchange(o.id_, 0);
      g_weak_ref_set(&o.instance_, nullptr);
    }
    return *this;
  }
  ~ScopedSignal() {
    Disconnect();
    g_weak_ref_clear(&instance_);
  }

  void Disconnect() {
    if (!id_) return;
    if (GObject* instance = static_cast<GObject*>(g_weak_ref_get(&instance_))) {
      g_signal_handler_disconnect(instance, id_);
      g_object_unref(instance);
    }
    id_ = 0;
  }

 private:
  GWeakRef instance_{};
  gulong id_ = 0;
};

// A GLib source that is removed when the holder goes. A source that ends
// itself (G_SOURCE_REMOVE) must Forget() its holder first.
class ScopedSource {
 public:
  ScopedSource() = default;
  explicit ScopedSource(guint id) : id_(id) {}
  ScopedSource(ScopedSource&& o) noexcept : id_(std::exchange(o.id_, 0)) {}
  ScopedSource& operator=(ScopedSource&& o) noexcept {
    if (this != &o) {
      Remove();
      id_ = std::exchange(o.id_, 0);
    }
    return *this;
  }
  ~ScopedSource() { Remove(); }

  explicit operator bool() const { return id_ != 0; }
  void Forget() { id_ = 0; }
  void Remove() {
    if (id_) g_source_remove(std::exchange(id_, 0));
  }

 private:
  guint id_ = 0;
};

}  // namespace quirelle::ui
