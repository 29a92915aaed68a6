// SPDX-License-Identifier: MIT
// Preloaded into the sanitizer run: modules are never unloaded, so every
// frame of a leak report names its library. A module that GTK or GIO loads
// and drops again before exit would otherwise leave "<unknown module>",
// which no suppression may match without hiding our own leaks too.
int dlclose(void* handle) {
  (void)handle;
  return 0;
}
