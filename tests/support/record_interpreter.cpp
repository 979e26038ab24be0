// Started as COMSPEC with "/C" and one command line: appends the line to the file named by
// BILDFANG_RECORD (one line each), then carries it out with the embedded interpreter unless
// BILDFANG_RECORD_ONLY is set.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/interpreter/interpreter.h"
#include "platform/site/folder_state.h"

int main(int argc, char** argv) {
    if (argc != 3 || std::strcmp(argv[1], "/C") != 0) {
        std::fprintf(stderr, "record_interpreter: expected /C and one command line, got %d args\n",
                     argc - 1);
        return 2;
    }
    if (const char* log = std::getenv("BILDFANG_RECORD")) {
        if (std::FILE* file = std::fopen(log, "ab")) {
            std::fputs(argv[2], file);
            std::fputc('\n', file);
            std::fclose(file);
        }
    }
    if (std::getenv("BILDFANG_RECORD_ONLY") == nullptr) {
        // Another program, as the run sees it: it knows nothing of the run's folder.
        bildfang::site::FolderState folder;
        bildfang::interpreter::execute(folder, argv[2]);
    }
    return 0;
}
