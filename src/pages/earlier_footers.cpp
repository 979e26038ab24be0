#include "pages/earlier_footers.h"

#include "pages/footer_text.h"

namespace bildfang {
namespace {

// Takes the pieces of a footer line off the end of a text, last piece first. Every variable
// piece ends at a byte it cannot hold, so each step has one answer.
class FromTheEnd {
  public:
    explicit FromTheEnd(std::string_view text) : rest_(text) {}

    bool take(std::string_view piece) {
        if (!rest_.ends_with(piece)) return false;
        rest_.remove_suffix(piece.size());
        return true;
    }

    // Takes the longest run of bytes at the end that `holds` accepts, and returns it.
    template <class Holds>
    std::string_view take_run(Holds holds) {
        std::size_t begin = rest_.size();
        while (begin > 0 && holds(static_cast<unsigned char>(rest_[begin - 1]))) --begin;
        const std::string_view run = rest_.substr(begin);
        rest_.remove_suffix(run.size());
        return run;
    }

    std::size_t left() const { return rest_.size(); }

  private:
    std::string_view rest_;
};

// Takes the pieces of a footer line off the start of a text, first piece first.
class FromTheStart {
  public:
    explicit FromTheStart(std::string_view text) : text_(text) {}

    bool take(std::string_view piece) {
        if (!text_.substr(at_).starts_with(piece)) return false;
        at_ += piece.size();
        return true;
    }

    // Takes the longest run of bytes from here that `holds` accepts, and returns it.
    template <class Holds>
    std::string_view take_run(Holds holds) {
        const std::size_t begin = at_;
        while (at_ < text_.size() && holds(static_cast<unsigned char>(text_[at_]))) ++at_;
        return text_.substr(begin, at_ - begin);
    }

    std::size_t taken() const { return at_; }

  private:
    std::string_view text_;
    std::size_t at_ = 0;
};

// A footer is one line of markup: none of its variable pieces holds a control byte or a
// double quote.
bool in_address(unsigned char byte) {
    return byte >= 0x20 && byte != '"';
}
bool in_page_name(unsigned char byte) {
    return in_address(byte) && byte != '<' && byte != '>';
}
// The version text is whatever a build showed in its banner: any text on the line without a "<",
// blanks and none at all included.
bool in_version(unsigned char byte) {
    return byte != '<' && byte != '\r' && byte != '\n';
}
bool is_digit(unsigned char byte) {
    return byte >= '0' && byte <= '9';
}

// The end of the home-page link and the version text after it. The version holds no "<", so the
// bytes after the link's last "<" are the rest of the link's end and the version.
bool take_home_link_end_and_version(FromTheEnd& line) {
    using footer_text::kHomeLinkEnd;
    constexpr std::size_t kAfterLastLt = kHomeLinkEnd.rfind('<') + 1;
    return line.take_run(in_version).starts_with(kHomeLinkEnd.substr(kAfterLastLt)) &&
           line.take(kHomeLinkEnd.substr(0, kAfterLastLt));
}

// Where the footer line that ends `text` begins, or text.size() when text ends with none.
std::size_t footer_start(std::string_view text) {
    using namespace footer_text;
    FromTheEnd line(text);
    const bool found =
        line.take(kClosing) && take_home_link_end_and_version(line) && line.take(kNewWindow) &&
        line.take("\"") && (line.take_run(in_address), true) && line.take(kLinkOpening) &&
        line.take(kImageLinkEnd) &&
        (line.take(kNewWindow), true) &&  // absent when the image page opened in the same window
        line.take("\"") &&
        [&] {
            const std::string_view target = line.take_run(in_page_name);
            return target.size() > kImagePagePrefix.size() && target.starts_with(kImagePagePrefix);
        }() &&
        line.take(kLinkOpening) && line.take(kCountFollows) && !line.take_run(is_digit).empty() &&
        line.take(" ") && line.take(kOpening);
    if (!found || text.size() - line.left() > kFooterLineLimitBytes) return text.size();
    return line.left();
}

}  // namespace

std::size_t footer_line_length(std::string_view text) {
    using namespace footer_text;
    FromTheStart line(text);
    const bool found =
        line.take(kOpening) && line.take(" ") && !line.take_run(is_digit).empty() &&
        line.take(kCountFollows) && line.take(kLinkOpening) &&
        [&] {
            const std::string_view target = line.take_run(in_page_name);
            return target.size() > kImagePagePrefix.size() && target.starts_with(kImagePagePrefix);
        }() &&
        line.take("\"") && (line.take(kNewWindow), true) && line.take(kImageLinkEnd) &&
        line.take(kLinkOpening) && (line.take_run(in_address), true) && line.take("\"") &&
        line.take(kNewWindow) && line.take(kHomeLinkEnd) && (line.take_run(in_version), true) &&
        line.take(kClosing);
    return found && line.taken() <= kFooterLineLimitBytes ? line.taken() : 0;
}

std::size_t earlier_footers_start(std::string_view text) {
    std::size_t start = text.size();
    for (;;) {
        const std::size_t earlier = footer_start(text.substr(0, start));
        if (earlier == start) return start;
        start = earlier;
    }
}

}  // namespace bildfang
