// Under -DQB_SANITIZE=ON: the desktop libraries' own leftovers at exit are not this program's
// leaks. The sanitizers test preset hands the same list to the programs these tests start
// (LSAN_OPTIONS); this default covers a real-window test program run on its own. One definition
// per program, so it is an object of its own rather than part of desktop_support.h.
extern "C" const char* __lsan_default_options() {
  return "suppressions=" QB_SOURCE_DIR "/tests/gui/lsan-system-libraries.supp";
}
