#include <string_view>
#include <vector>

#include "run/run.h"

int main(int argc, char** argv) {
    std::vector<std::string_view> arguments(argv + 1, argv + argc);
    return bildfang::run_program(arguments);
}
