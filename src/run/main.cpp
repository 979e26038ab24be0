/*
 * Prepares the process, then returns run_program's result for the arguments after argv[0].
 */
#include <string_view>
#include <vector>

#include "platform/process_start.h"
#include "run/run.h"

int main(int argc, char** argv) {
    bildfang::prepare_process();
    std::vector<std::string_view> arguments(argv + 1, argv + argc);
    return bildfang::run_program(arguments);
}
