// SPDX-License-Identifier: MIT
// Entry point: one window, the main loop until it closes, then exit.
#include <gtk/gtk.h>
#include <limits.h>
#include <malloc.h>
#include <signal.h>
#include <sys/utsname.h>
#include <stdlib.h>

#include <cstdio>
#include <cstring>
#include <exception>
#include <optional>
#include <stdexcept>
#include <string>

#include "ui/glib/dispatcher.h"
#include "ui/glib/holders.h"
#include "ui/window/main_window.h"

namespace {

std::string ExecutablePath() {
  char* real = realpath("/proc/self/exe", nullptr);
  if (!real) throw std::runtime_error("cannot find the program's own path");
  std::string path(real);
  free(real);
  return path;
}

// Pages must see a light preferred colour scheme whatever the desktop says;
// WebKit follows GTK's theme, and GTK_THEME=<name>:dark would win over the
// settings below, so its suffix goes before GTK starts.
void PreferLightTheme() {
  if (const char* theme = g_getenv("GTK_THEME")) {
    std::string name(theme);
    if (const auto colon = name.find(':'); colon != std::string::npos) {
      g_setenv("GTK_THEME", name.substr(0, colon).c_str(), TRUE);
    }
  }
}

// The window keeps the desktop's theme, high contrast included; only a
// dark variant is swapped for its light sibling, since WebKit derives the
// pages' colour scheme from it.
void PreferLightVariant(GtkSettings* settings) {
  g_object_set(settings, "gtk-application-prefer-dark-theme", FALSE, nullptr);
  char* name = nullptr;
  g_object_get(settings, "gtk-theme-name", &name, nullptr);
  const quirelle::ui::GUniquePtr<char> owned(name);
  const std::string theme = name ? name : "";
  std::string light = theme;
  if (theme == "HighContrastInverse") {
    light = "HighContrast";
  } else if (theme.size() > 5 && theme.compare(theme.size() - 5, 5, "-dark") == 0) {
    light = theme.substr(0, theme.size() - 5);
  }
  if (light != theme) g_object_set(settings, "gtk-theme-name", light.c_str(), nullptr);
}

// Mesa keeps the shaders it compiles in the user's cache folder, for the
// program and its web processes alike (they inherit the environment). A
// reader keeps nothing between runs, so each run compiles its own.
void KeepNoShaderCache() { g_setenv("MESA_SHADER_CACHE_DISABLE", "true", TRUE); }

// GStreamer, which plays a book's sound and video and the voices' speech in
// the engine's web process, keeps a registry of its plugins in the user's
// cache folder and writes it whenever it finds it missing or stale. The
// program only reads it: the user's registry as it is, where there is one
// (the desktop's other media programs keep it current); else a place no
// file can be made at, so that the plugins are scanned once per run, at
// the first sound (some 0.6 s), and the registry is kept in memory.
void ReadMediaRegistryOnly() {
  std::string users;
  if (const char* named = g_getenv("GST_REGISTRY_1_0")) {
    users = named;
  } else if (const char* older = g_getenv("GST_REGISTRY")) {
    users = older;
  } else {
    struct utsname machine {};
    if (uname(&machine) == 0) {
      users = std::string(g_get_user_cache_dir()) + "/gstreamer-1.0/registry." + machine.machine + ".bin";
    }
  }
  // Inherited by the web processes the engine starts later.
  if (!users.empty() && g_file_test(users.c_str(), G_FILE_TEST_IS_REGULAR)) {
    g_setenv("GST_REGISTRY_1_0", users.c_str(), TRUE);
    g_setenv("GST_REGISTRY_UPDATE", "no", TRUE);
  } else {
    // /dev/null is no folder: neither the file nor its folder can be made.
    g_setenv("GST_REGISTRY_1_0", "/dev/null/gstreamer-registry.bin", TRUE);
  }
}

}  // namespace

int main(int argc, char** argv) {
  // A book's bytes and script are allocated on worker threads and freed
  // soon after. With glibc's sliding mmap threshold, books under 32 MB would
  // then stay cached in per-thread arenas; a fixed threshold gives every
  // book's memory back to the system once it has been handed over.
  mallopt(M_MMAP_THRESHOLD, 1 << 20);
  // A helper program that ends before reading its input must not end the
  // reader with it: a broken pipe is an error to handle, not a signal.
  signal(SIGPIPE, SIG_IGN);
  try {
    PreferLightTheme();
    KeepNoShaderCache();
    ReadMediaRegistryOnly();
    // The window's class and app id, so that docks match it to the
    // desktop entry.
    g_set_prgname("quirelle");
    if (!gtk_init_check(nullptr, nullptr)) throw std::runtime_error("cannot open the display");
    PreferLightVariant(gtk_settings_get_default());

    quirelle::ui::ProgramContext context;
    context.executable_path = ExecutablePath();
    // argv is already split by the shell or the launcher; the first argument
    // is the book, and nothing else is read.
    int first = 1;
#ifdef QUIRELLE_TEST_BUILD
    // WebKitWebDriver starts the program with this switch before ours.
    while (first < argc && std::strcmp(argv[first], "--automation") == 0) ++first;
#endif
    if (first < argc) context.first_argument = argv[first];

    // The program's icon lives beside the executable, like the page.
    const std::string folder = context.executable_path.substr(0, context.executable_path.rfind('/'));
    gtk_icon_theme_append_search_path(gtk_icon_theme_get_default(), (folder + "/icons").c_str());

    const quirelle::ui::GRef<GMainLoop> loop = quirelle::ui::AdoptGRef(g_main_loop_new(nullptr, FALSE));
    quirelle::ui::MainWindow window(std::move(context));
    window.SetOnClosed([main = loop.get()] { g_main_loop_quit(main); });
    window.Show();
    g_main_loop_run(loop.get());
    // Workers waiting for the main thread are let go before the window and
    // its view are destroyed; their steps never run.
    quirelle::ui::GlibDispatcher::Instance().Shutdown();
    return 0;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "quirelle: %s\n", e.what());
    return 1;
  }
}
