// A shared object that panic_loaded_test loads with dlopen after start-up:
// a frame with a destructor, compiled into an object the unwinder has not
// seen before, between the caller and a panic.
struct Counted {
  int* drops;
  ~Counted() { ++*drops; }
};

extern "C" [[gnu::visibility("default")]] int plugin_call_through(void (*f)(), int* drops) {
  Counted c{drops};
  f();
  return *drops;  // not a tail call: the frame stays
}
