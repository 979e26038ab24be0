// The work files that were put in place by renaming them (hand_over_scratch_file), each by its
// former name with what it became. A run that ends early gives each its name back, so that every
// work file stays as a copy would have left it. Whoever runs the copies owns the one object and
// hands it to every hand-over.
#pragma once

#include <map>
#include <string>

#include "platform/site/placement.h"

namespace bildfang::site {

class FolderState;

class HandedOverFiles {
  public:
    // The work file at `work_path` now stands at `put.path`, as `put`.
    void note(const std::string& work_path, const WrittenFile& put);

    // Gives each work file noted, whose name nothing has taken since, its name back: a private
    // copy of the file it became, where that still stands at its target as it was put there,
    // else an empty file. Forgets them all.
    void restore(FolderState& folder);

    bool empty() const { return files_.empty(); }

  private:
    std::map<std::string, WrittenFile> files_;
};

}  // namespace bildfang::site
