// Keeps the demangle layer's target non-empty; its modules live beside this file.
#include "vesk/demangle/layer.hpp"
