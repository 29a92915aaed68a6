// SPDX-License-Identifier: MIT
// The one door from C into our C++. GLib, GTK and WebKit call plain
// functions; every such call reaches us through the trampoline below, which
// finds its receiver through a weak anchor (a receiver that has gone is not
// called) and guards the call: a C++ exception that reached the C main loop
// would end the process, so it is caught here, shown to the user, and the
// loop goes on.
#pragma once

#include <glib-object.h>

#include <exception>
#include <functional>
#include <memory>
#include <string>
#include <type_traits>

#include "ui/glib/holders.h"

namespace quirelle::ui {

// Shows an error that escaped a handler; set once the window exists. Before
// that, and off the main thread, errors go to standard error.
void SetErrorReporter(std::function<void(const std::string&)> reporter);
void ReportEscapedError(const std::string& message);

template <typename F>
void Guarded(F&& f) {
  try {
    f();
  } catch (const std::exception& e) {
    ReportEscapedError(e.what());
  } catch (...) {
    ReportEscapedError("予期しない問題が起きました。もう一度試してください");
  }
}

// Lets callbacks find `T` while it lives and nothing after. Declare it as
// the last member and Reset() it first thing in the destructor, so that a
// signal emitted while members are torn down finds nobody.
template <typename T>
class WeakAnchor {
 public:
  explicit WeakAnchor(T* self) : cell_(std::make_shared<T*>(self)) {}
  std::weak_ptr<T*> Weak() const { return cell_; }
  void Reset() { cell_.reset(); }

 private:
  std::shared_ptr<T*> cell_;
};

template <auto Method>
struct Trampoline;

// Calls `receiver->*Method(args...)` for a C callback whose last argument is
// the user data. A missing receiver or an escaped exception gives the
// return type's zero value (FALSE: "not handled" for most signals).
template <typename C, typename R, typename... A, R (C::*Method)(A...)>
struct Trampoline<Method> {
  static R Call(A... args, gpointer data) {
    auto* weak = static_cast<std::weak_ptr<C*>*>(data);
    auto cell = weak->lock();
    if constexpr (std::is_void_v<R>) {
      if (cell) Guarded([&] { ((*cell)->*Method)(args...); });
    } else {
      R result{};
      if (cell) Guarded([&] { result = ((*cell)->*Method)(args...); });
      return result;
    }
  }
  static gpointer NewData(const WeakAnchor<C>& anchor) { return new std::weak_ptr<C*>(anchor.Weak()); }
  static void FreeData(gpointer data) { delete static_cast<std::weak_ptr<C*>*>(data); }
  static void FreeClosureData(gpointer data, GClosure*) { FreeData(data); }
};

// Connects `signal` of `instance` to `Method` of the anchored receiver; the
// method takes the signal's arguments, the emitting instance first. The
// connection ends with the returned holder or with the instance.
template <auto Method, typename C>
ScopedSignal ConnectSignal(gpointer instance, const char* signal, const WeakAnchor<C>& anchor) {
  using T = Trampoline<Method>;
  const gulong id = g_signal_connect_data(instance, signal, reinterpret_cast<GCallback>(&T::Call),
                                          T::NewData(anchor), &T::FreeClosureData, GConnectFlags(0));
  return ScopedSignal(instance, id);
}

}  // namespace quirelle::ui
