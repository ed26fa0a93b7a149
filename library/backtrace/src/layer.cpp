// Keeps the backtrace layer's target non-empty; its modules live beside this file.
#include "vesk/backtrace/layer.hpp"
