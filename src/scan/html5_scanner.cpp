#include "scan/html5_scanner.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <string_view>

#include "platform/failure.h"
#include "platform/text.h"

namespace bildfang {
namespace {

constexpr std::size_t kChunkBytes = 64 * 1024;

// The white space of HTML: blank, tab, line feed, form feed, carriage return.
constexpr bool is_space(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r';
}
constexpr bool is_letter(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

bool ends_with_lowered(std::string_view text, std::string_view suffix) {
    if (text.size() < suffix.size()) return false;
    const std::string_view tail = text.substr(text.size() - suffix.size());
    return std::equal(tail.begin(), tail.end(), suffix.begin(),
                      [](char a, char b) { return lower_case(a) == b; });
}

// The address without its query and fragment ends in an image file's extension, in any case.
bool is_image_address(std::string_view link_text) {
    const std::string_view path = link_text.substr(0, link_text.find_first_of("?#"));
    constexpr std::array<std::string_view, 6> kExtensions = {".jpg", ".jpeg", ".gif",
                                                             ".png", ".webp", ".svg"};
    return std::any_of(kExtensions.begin(), kExtensions.end(),
                       [path](std::string_view ext) { return ends_with_lowered(path, ext); });
}

// Appends a byte to a name of which only the first kept bytes are stored.
template <std::size_t N>
void add_name_byte(char (&name)[N], std::size_t& length, char byte) {
    if (length < N) name[length] = lower_case(byte);
    ++length;
}

template <std::size_t N>
bool name_is(const char (&name)[N], std::size_t length, std::string_view wanted) {
    return length == wanted.size() && std::string_view(name, length) == wanted;
}

}  // namespace

void TrimmedText::clear() {
    text_.clear();
    held_space_.clear();
    space_overflow_ = false;
}

void TrimmedText::add(char byte) {
    if (is_space(byte)) {
        if (text_.empty()) return;  // leading white space
        if (text_.size() + held_space_.size() < kTextLimitBytes) {
            held_space_.push_back(byte);
        } else {
            space_overflow_ = true;  // any further byte would make the text too long
        }
        return;
    }
    if (!held_space_.empty() || space_overflow_) {
        if (space_overflow_) text_too_long(std::source_location::current());
        append_text(text_, held_space_);
        held_space_.clear();
    }
    append_text(text_, byte);
}

void TrimmedText::give_to(std::string& target) {
    target.swap(text_);
    clear();
}

Html5Scanner::Html5Scanner() : Html5Scanner(true) {}

Html5Scanner::Html5Scanner(bool with_links)
    : with_links_(with_links),
      state_(State::kData),
      kind_(TagKind::kOther),
      raw_kind_(TagKind::kOther) {}

void Html5Scanner::start_of_page() {
    state_ = State::kData;
    inside_link_ = false;
    link_text_.clear();
    caption_.clear();
    value_.clear();
    register_.reset();
}

std::optional<std::uint64_t> Html5Scanner::scan_page(ByteSource& source, std::uint64_t length,
                                                     ScanOutput& output) {
    return run(source, length, &output);
}

std::optional<std::uint64_t> Html5Scanner::find_closing_tag(ByteSource& source,
                                                            std::uint64_t length) {
    Html5Scanner tokenizer_only(false);
    return tokenizer_only.run(source, length, nullptr);
}

char* Html5Scanner::ReadBuffer::get() {
    if (!bytes_) bytes_ = std::make_unique_for_overwrite<char[]>(kChunkBytes);
    return bytes_.get();
}

std::optional<std::uint64_t> Html5Scanner::run(ByteSource& source, std::uint64_t length,
                                               ScanOutput* output) {
    output_ = output;
    state_ = State::kData;
    if (const std::optional<std::uint64_t> end = feed_bytes(source, 0, length)) return end;
    // A tag cut off by the end is no tag, as in a browser; a link still open is one it shows.
    if (inside_link_) complete_link();
    return std::nullopt;
}

std::optional<std::uint64_t> Html5Scanner::feed_bytes(ByteSource& source, std::uint64_t from,
                                                      std::uint64_t to) {
    char* const chunk = chunk_.get();
    std::uint64_t offset = from;
    while (offset < to) {
        break_check();
        const std::size_t want =
            static_cast<std::size_t>(std::min<std::uint64_t>(kChunkBytes, to - offset));
        const std::size_t got = source.read(offset, chunk, want);
        if (got == 0) fail(ErrorNumber::kDeviceIoError);  // the source ended before its length
        if (const std::optional<std::size_t> end = feed_chunk(chunk, got)) return offset + *end;
        offset += got;
    }
    return std::nullopt;
}

std::optional<std::size_t> Html5Scanner::feed_chunk(const char* bytes, std::size_t count) {
    std::size_t i = 0;
    while (i < count) {
        i += take_run(bytes + i, count - i);
        if (i == count) break;
        if (feed(bytes[i])) return i + 1;
        ++i;
    }
    return std::nullopt;
}

// The tokenizer alone, moved along the page from place to place; each text is tried on a copy
// of it, so that the page is tokenized once however many places are asked about.
class Html5Scanner::TokenizerAlong final : public TagAfterText {
  public:
    explicit TokenizerAlong(ByteSource& page) : page_(page) {}

    bool ends_page(std::uint64_t offset, std::string_view text) override {
        if (offset > at_) {
            // The page's first closing tag comes at or after every place asked about: one
            // before it means that the page's bytes changed since they were read.
            if (tokenizer_.feed_bytes(page_, at_, offset)) fail(ErrorNumber::kDeviceIoError);
            at_ = offset;
        }
        Html5Scanner trial(tokenizer_);
        return trial.feed_chunk(text.data(), text.size()) == text.size();
    }

  private:
    ByteSource& page_;
    Html5Scanner tokenizer_{false};
    std::uint64_t at_ = 0;
};

std::unique_ptr<TagAfterText> Html5Scanner::tag_after_text(ByteSource& page) {
    return std::make_unique<TokenizerAlong>(page);
}

std::size_t Html5Scanner::take_run(const char* bytes, std::size_t count) {
    const auto up_to = [bytes, count](char stop) {
        const void* found = std::memchr(bytes, stop, count);
        return found == nullptr ? count
                                : static_cast<std::size_t>(static_cast<const char*>(found) - bytes);
    };
    switch (state_) {
        case State::kData:
        case State::kRawText:
            return up_to('<');
        case State::kComment:
            return up_to('-');
        case State::kBogusComment:
            return up_to('>');
        case State::kValueDoubleQuoted:
        case State::kValueSingleQuoted: {
            const std::size_t run = up_to(state_ == State::kValueDoubleQuoted ? '"' : '\'');
            if (want_value_) {
                for (std::size_t i = 0; i < run; ++i) value_.add(bytes[i]);
            }
            return run;
        }
        default:
            return 0;
    }
}

void Html5Scanner::begin_tag(bool end_tag) {
    end_tag_ = end_tag;
    name_only_ = false;
    kind_ = TagKind::kOther;
    name_length_ = 0;
    want_value_ = false;
    value_found_ = false;
    state_ = State::kTagName;
}

void Html5Scanner::end_tag_name() {
    if (name_is(name_, name_length_, "a")) {
        kind_ = TagKind::kA;
    } else if (name_is(name_, name_length_, "img")) {
        kind_ = TagKind::kImg;
    } else if (name_is(name_, name_length_, "script")) {
        kind_ = TagKind::kScript;
    } else if (name_is(name_, name_length_, "style")) {
        kind_ = TagKind::kStyle;
    } else if (name_is(name_, name_length_, "html")) {
        kind_ = TagKind::kHtml;
    }
}

void Html5Scanner::begin_attribute() {
    attribute_length_ = 0;
    want_value_ = false;
    state_ = State::kAttributeName;
}

void Html5Scanner::end_attribute_name() {
    // Of two attributes of one name only the first counts, as in a browser.
    if (!with_links_ || end_tag_ || value_found_) return;
    bool wanted = false;
    if (kind_ == TagKind::kA) {
        wanted = name_is(attribute_, attribute_length_, "href");
    } else if (kind_ == TagKind::kImg && inside_link_ && !image_seen_) {
        wanted = name_is(attribute_, attribute_length_, "alt");
    }
    if (!wanted) return;
    want_value_ = true;
    value_found_ = true;
    value_.clear();
}

void Html5Scanner::add_value_byte(char byte) {
    if (want_value_) value_.add(byte);
}

bool Html5Scanner::emit_tag() {
    state_ = State::kData;
    want_value_ = false;
    if (end_tag_) {
        if (kind_ == TagKind::kA && inside_link_) complete_link();
        // Only the seven bytes "</html>" make the closing tag: the annotated page cuts exactly
        // those from the page.
        if (kind_ == TagKind::kHtml && name_only_) {
            if (inside_link_) complete_link();
            return true;
        }
        return false;
    }
    switch (kind_) {
        case TagKind::kA:
            if (!with_links_) break;
            if (inside_link_) complete_link();
            if (value_found_) {
                inside_link_ = true;
                image_seen_ = false;
                value_.give_to(link_text_);
                caption_.clear();
            }
            break;
        case TagKind::kImg:
            if (!inside_link_ || image_seen_) break;
            image_seen_ = true;
            if (value_found_) {
                output_->write_mark('*');
                value_.give_to(caption_);
            }
            break;
        case TagKind::kScript:
        case TagKind::kStyle:
            raw_kind_ = kind_;
            state_ = State::kRawText;
            break;
        case TagKind::kOther:
        case TagKind::kHtml:
            break;
    }
    return false;
}

void Html5Scanner::complete_link() {
    inside_link_ = false;
    if (!link_text_.empty()) output_->write_link_line(link_text_);
    if (is_image_address(link_text_) && register_.register_link(link_text_)) {
        output_->write_mark('#');
        output_->add_image_block(link_text_, caption_, register_.count());
    }
    link_text_.clear();
    caption_.clear();
}

bool Html5Scanner::feed(char c) {
    for (;;) {  // a "continue" hands the same byte to the state just entered
        switch (state_) {
            case State::kData:
                if (c == '<') state_ = State::kTagOpen;
                return false;
            case State::kTagOpen:
                if (c == '!') {
                    state_ = State::kMarkupOpen;
                } else if (c == '/') {
                    state_ = State::kEndTagOpen;
                } else if (is_letter(c)) {
                    begin_tag(false);
                    continue;
                } else if (c == '?') {
                    state_ = State::kBogusComment;
                } else {
                    state_ = State::kData;  // a "<" that begins no tag is text
                    continue;
                }
                return false;
            case State::kEndTagOpen:
                if (is_letter(c)) {
                    begin_tag(true);
                    continue;
                }
                state_ = c == '>' ? State::kData : State::kBogusComment;
                return false;
            case State::kTagName:
                if (is_space(c)) {
                    end_tag_name();
                    state_ = State::kBeforeAttributeName;
                } else if (c == '/') {
                    end_tag_name();
                    state_ = State::kSelfClosing;
                } else if (c == '>') {
                    end_tag_name();
                    name_only_ = true;
                    return emit_tag();
                } else {
                    add_name_byte(name_, name_length_, c);
                }
                return false;
            case State::kBeforeAttributeName:
                if (is_space(c)) return false;
                if (c == '/' || c == '>') {
                    state_ = State::kAfterAttributeName;
                    continue;
                }
                begin_attribute();
                if (c == '=') {  // a name that begins with "=" takes it as its first byte
                    add_name_byte(attribute_, attribute_length_, c);
                    return false;
                }
                continue;
            case State::kAttributeName:
                if (is_space(c) || c == '/' || c == '>') {
                    end_attribute_name();
                    state_ = State::kAfterAttributeName;
                    continue;
                }
                if (c == '=') {
                    end_attribute_name();
                    state_ = State::kBeforeAttributeValue;
                    return false;
                }
                add_name_byte(attribute_, attribute_length_, c);
                return false;
            case State::kAfterAttributeName:
                if (is_space(c)) return false;
                if (c == '/') {
                    state_ = State::kSelfClosing;
                    return false;
                }
                if (c == '=') {
                    state_ = State::kBeforeAttributeValue;
                    return false;
                }
                if (c == '>') return emit_tag();
                begin_attribute();
                continue;
            case State::kBeforeAttributeValue:
                if (is_space(c)) return false;
                if (c == '"') {
                    state_ = State::kValueDoubleQuoted;
                } else if (c == '\'') {
                    state_ = State::kValueSingleQuoted;
                } else if (c == '>') {
                    return emit_tag();  // an empty value
                } else {
                    state_ = State::kValueUnquoted;
                    continue;
                }
                return false;
            case State::kValueDoubleQuoted:
                if (c == '"') {
                    state_ = State::kAfterQuotedValue;
                } else {
                    add_value_byte(c);
                }
                return false;
            case State::kValueSingleQuoted:
                if (c == '\'') {
                    state_ = State::kAfterQuotedValue;
                } else {
                    add_value_byte(c);
                }
                return false;
            case State::kValueUnquoted:
                if (is_space(c)) {
                    state_ = State::kBeforeAttributeName;
                } else if (c == '>') {
                    return emit_tag();
                } else {
                    add_value_byte(c);
                }
                return false;
            case State::kAfterQuotedValue:
                if (is_space(c)) {
                    state_ = State::kBeforeAttributeName;
                } else if (c == '/') {
                    state_ = State::kSelfClosing;
                } else if (c == '>') {
                    return emit_tag();
                } else {
                    state_ = State::kBeforeAttributeName;
                    continue;
                }
                return false;
            case State::kSelfClosing:
                if (c == '>') return emit_tag();
                state_ = State::kBeforeAttributeName;
                continue;
            case State::kMarkupOpen:
                if (c == '-') {
                    state_ = State::kMarkupDash;
                    return false;
                }
                state_ = State::kBogusComment;  // a doctype among them: none holds a link
                continue;
            case State::kMarkupDash:
                if (c == '-') {
                    state_ = State::kCommentStart;
                    return false;
                }
                state_ = State::kBogusComment;
                continue;
            case State::kCommentStart:
                if (c == '-') {
                    state_ = State::kCommentStartDash;
                } else if (c == '>') {
                    state_ = State::kData;  // "<!-->" is a whole, empty comment
                } else {
                    state_ = State::kComment;
                }
                return false;
            case State::kCommentStartDash:
                if (c == '-') {
                    state_ = State::kCommentEnd;
                } else if (c == '>') {
                    state_ = State::kData;  // "<!--->" as well
                } else {
                    state_ = State::kComment;
                }
                return false;
            case State::kComment:
                if (c == '-') state_ = State::kCommentEndDash;
                return false;
            case State::kCommentEndDash:
                state_ = c == '-' ? State::kCommentEnd : State::kComment;
                return false;
            case State::kCommentEnd:
                if (c == '>') {
                    state_ = State::kData;
                } else if (c == '!') {
                    state_ = State::kCommentEndBang;
                } else if (c != '-') {
                    state_ = State::kComment;
                }
                return false;
            case State::kCommentEndBang:
                if (c == '>') {
                    state_ = State::kData;
                } else {
                    state_ = c == '-' ? State::kCommentEndDash : State::kComment;
                }
                return false;
            case State::kBogusComment:
                if (c == '>') state_ = State::kData;
                return false;
            case State::kRawText:
                if (c == '<') state_ = State::kRawLessThan;
                return false;
            case State::kRawLessThan:
                if (c == '/') {
                    raw_matched_ = 0;
                    state_ = State::kRawEndTagName;
                    return false;
                }
                state_ = State::kRawText;
                continue;
            case State::kRawEndTagName: {
                const std::string_view raw_name =
                    raw_kind_ == TagKind::kScript ? "script" : "style";
                if (is_letter(c)) {
                    if (raw_matched_ < raw_name.size() && lower_case(c) == raw_name[raw_matched_]) {
                        ++raw_matched_;
                        return false;
                    }
                } else if (raw_matched_ == raw_name.size() &&
                           (is_space(c) || c == '/' || c == '>')) {
                    // The element's own end tag: read on as an end tag, whose attributes count
                    // for nothing.
                    begin_tag(true);
                    kind_ = raw_kind_;
                    if (c == '>') return emit_tag();
                    state_ = is_space(c) ? State::kBeforeAttributeName : State::kSelfClosing;
                    return false;
                }
                state_ = State::kRawText;
                continue;
            }
        }
    }
}

}  // namespace bildfang
