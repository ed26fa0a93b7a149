// Keeps the std_detect layer's target non-empty; its modules live beside this file.
#include "vesk/std_detect/layer.hpp"
