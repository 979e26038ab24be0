// Every file the program has open, so that the failure report and the end of the run can close
// them all with their data written, without knowing what kind of file each is. The file layer
// fills it; the failure report only empties it.
#pragma once

#include <vector>

namespace bildfang {

class OpenFile {
  public:
    virtual ~OpenFile() = default;
    // Writes what is buffered and closes; the error number of a failed closing, or 0. The file
    // is closed and leaves the registry either way.
    virtual int close_reporting() = 0;
};

// Every open file, in the order of opening.
class OpenFiles {
  public:
    static OpenFiles& instance();
    void add(OpenFile* file);
    void remove(OpenFile* file);
    // Closes every open file with its buffer written. A file whose closing fails is closed all
    // the same; on_failure is told its error number and closing goes on with the others.
    void close_all(void (*on_failure)(int number));

  private:
    std::vector<OpenFile*> open_files_;
};

}  // namespace bildfang
