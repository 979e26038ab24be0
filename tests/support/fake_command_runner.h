// An in-process command runner for unit tests: it records every command line it is handed, so a
// test asserts the exact lines, and makes what each command would leave on disk (the listing, a
// copy's target, the sorted list), or fails as a test chooses. Its answers are known, as the
// embedded interpreter's are, unless the test makes them not known, as another interpreter's:
// then the run reads back what the fake left.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/site/atomic_copy.h"
#include "platform/site/command_runner.h"
#include "platform/site/dos_names.h"
#include "platform/site/folder_state.h"
#include "platform/site/site_safety.h"

namespace bildfang::testing {

class FakeCommandRunner final : public site::CommandRunner {
  public:
    enum class Fault {
        kNone,
        kShortCopy,  // the copy writes half of its source's bytes and tells nothing of it
        kNoRoom,     // the copy, the listing or the sort writes nothing: the disk is full
    };

    // Makes `folder` run its commands here for as long as this lives.
    explicit FakeCommandRunner(site::FolderState& folder, bool known = true)
        : folder_(folder), known_(known) {
        folder.commands = this;
    }
    ~FakeCommandRunner() override { folder_.commands = nullptr; }

    // What `dir` writes into its redirected output.
    std::string listing;
    // The first command line that holds `part` fails so.
    void fail_when(std::string part, Fault fault) { faults_.emplace_back(std::move(part), fault); }
    // Every command line carried out, in order.
    const std::vector<std::string>& lines() const { return lines_; }

    bool answers_known() const override { return known_; }
    void carry_out(site::FolderState& folder, const site::CommandRequest& request,
                   site::CommandAnswer& answer, std::source_location) override {
        run(folder, request, answer);
        // Another interpreter's answer tells nothing of what it did.
        if (!known_) answer.done = false;
    }

  private:
    void run(site::FolderState& folder, const site::CommandRequest& request,
             site::CommandAnswer& answer) {
        lines_.emplace_back(request.line);
        const Parsed line = parse(request.line);
        answer.known = known_;
        Fault fault = Fault::kNone;
        for (auto at = faults_.begin(); at != faults_.end(); ++at) {
            if (request.line.find(at->first) != std::string_view::npos) {
                fault = at->second;
                faults_.erase(at);
                break;
            }
        }
        if (fault == Fault::kNoRoom && (line.word == "dir" || line.word == "sort")) {
            answer.output_found_no_room = known_;
        } else if (line.word == "dir" && line.output) {
            answer.done = write_result(folder, *line.output, listing, answer);
        } else if (line.word == "copy" && line.arguments.size() == 2) {
            copy(folder, line.arguments[0], line.arguments[1], fault, request, answer);
        } else if (line.word == "sort" && line.input && line.output) {
            answer.done =
                write_result(folder, *line.output, sorted(read(folder, *line.input)), answer);
        } else if (line.word == "del" && line.arguments.size() == 1) {
            if (const auto path = dos_names::find_existing(folder, line.arguments[0])) {
                answer.done = folder.remove_entry(*path) == 0;
            }
        } else {
            ADD_FAILURE() << "a command the fake does not know: " << request.line;
        }
    }

    struct Parsed {
        std::string word;
        std::vector<std::string> arguments;
        std::optional<std::string> input;
        std::optional<std::string> output;
    };

    // Words split at blanks outside double quotes, the quotes dropped; "<x" and ">x" redirect.
    static Parsed parse(std::string_view text) {
        std::vector<std::string> words(1);
        bool quoted = false;
        for (const char c : text) {
            if (c == '"') {
                quoted = !quoted;
            } else if (c == ' ' && !quoted) {
                if (!words.back().empty()) words.emplace_back();
            } else {
                words.back() += c;
            }
        }
        Parsed parsed;
        parsed.word = words.front();
        for (std::size_t i = 1; i < words.size(); ++i) {
            const std::string& word = words[i];
            if (word.empty()) continue;
            if (word[0] == '<') {
                parsed.input = word.substr(1);
            } else if (word[0] == '>') {
                if (word != ">nul") parsed.output = word.substr(1);
            } else {
                parsed.arguments.push_back(word);
            }
        }
        return parsed;
    }

    static std::string sorted(const std::string& text) {
        std::vector<std::string> lines;
        for (std::size_t at = 0; at < text.size();) {
            const std::size_t end = std::min(text.find("\r\n", at), text.size());
            lines.push_back(text.substr(at, end - at));
            at = end + 2;
        }
        std::sort(lines.begin(), lines.end());
        std::string out;
        for (const std::string& line : lines) out += line + "\r\n";
        return out;
    }

    static std::string read(site::FolderState& folder, const std::string& dos_name) {
        const auto path = dos_names::find_existing(folder, dos_name);
        std::string bytes;
        if (!path) return bytes;
        const int fd = ::open(path->c_str(), O_RDONLY | O_CLOEXEC);
        char buffer[4096];
        for (ssize_t got = 0; fd >= 0 && (got = ::read(fd, buffer, sizeof buffer)) > 0;) {
            bytes.append(buffer, static_cast<std::size_t>(got));
        }
        if (fd >= 0) ::close(fd);
        return bytes;
    }

    // Writes a work file as the command would: by its name where the run made it for another
    // interpreter, else as the embedded interpreter makes its own, private and noted.
    bool write_result(site::FolderState& folder, const std::string& dos_name,
                      std::string_view bytes, site::CommandAnswer& answer) {
        const auto path = dos_names::path_for_writing(folder, dos_name);
        if (!path) return false;
        if (!known_) return write_by_name(*path, bytes);
        site_safety::ScratchOpening opening;
        const int fd = site_safety::open_scratch_file(folder, *path, O_RDWR | O_TRUNC,
                                                      site_safety::ScratchKind::kPrivate, &opening);
        if (fd < 0) return false;
        const bool written =
            ::write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
        ::close(fd);
        const auto facts = site_safety::facts_of(folder, *path);
        if (!facts) return false;
        site_safety::note_own_work_file(folder, *path, *facts);
        answer.result = site::CommandResult{dos_name, facts, {}};
        return written;
    }

    static bool write_by_name(const std::string& path, std::string_view bytes) {
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        if (fd < 0) return false;
        const bool written =
            ::write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
        ::close(fd);
        return written;
    }

    void copy(site::FolderState& folder, const std::string& from, const std::string& to,
              Fault fault, const site::CommandRequest& request, site::CommandAnswer& answer) {
        std::string bytes = read(folder, from);
        if (fault == Fault::kNoRoom) {
            answer.found_no_room = known_;
            return;
        }
        if (fault == Fault::kShortCopy) bytes.resize(bytes.size() / 2);
        if (site_safety::is_work_file_name(to)) {
            answer.done = write_result(folder, to, bytes, answer);
            return;
        }
        const auto path = dos_names::path_for_writing(folder, to);
        if (!path) return;
        if (!known_) {
            answer.done = write_by_name(*path, bytes);
            return;
        }
        // A known copy onto a page puts it in place as the embedded copy does, with the rights
        // and the one file it may replace that it was given.
        const int source = ::memfd_create("fake-copy", MFD_CLOEXEC);
        const bool written = source >= 0 && ::write(source, bytes.data(), bytes.size()) ==
                                                static_cast<ssize_t>(bytes.size());
        const auto source_facts = site_safety::facts_of(source);
        if (!written || !source_facts || ::lseek(source, 0, SEEK_SET) != 0) {
            if (source >= 0) ::close(source);
            return;
        }
        const site::Placement placed =
            site::replace_file_contents(folder, source, *source_facts, *path,
                                        site_safety::facts_of(folder, *path), request.placing);
        ::close(source);
        answer.done = placed.placed();
        answer.found_no_room = placed.outcome == site::Placing::kNoRoom;
        if (placed.placed()) answer.put_in_place = placed.written;
    }

    site::FolderState& folder_;
    bool known_;
    std::vector<std::pair<std::string, Fault>> faults_;
    std::vector<std::string> lines_;
};

}  // namespace bildfang::testing
