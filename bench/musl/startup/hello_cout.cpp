// The C++ peer of bench-startup: the hello-world a C++ programmer writes,
// built by the host's g++ for glibc and linked dynamically against
// libstdc++, as g++ does by default.
#include <iostream>

int main() {
  std::cout << "hello, world" << std::endl;
  return 0;
}
