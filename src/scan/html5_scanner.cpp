#include "scan/html5_scanner.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <iterator>
#include <string_view>

#include "platform/failure.h"
#include "platform/text.h"
#include "scan/link_completion.h"

namespace bildfang {
namespace {

// The white space of HTML: blank, tab, line feed, form feed, carriage return.
constexpr bool is_space(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r';
}
constexpr bool is_letter(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
constexpr bool is_digit(char c) {
    return c >= '0' && c <= '9';
}
constexpr bool is_alphanumeric(char c) {
    return is_letter(c) || is_digit(c);
}
constexpr int hex_value(char c) {
    if (is_digit(c)) return c - '0';
    const char lower = lower_case(c);
    return lower >= 'a' && lower <= 'f' ? lower - 'a' + 10 : -1;
}

// Only the text is lowered, so the suffix must be given in lower case.
bool ends_with_lowered(std::string_view text, std::string_view suffix) {
    // For a text such as "a.j" the subtraction below would wrap round and substr would throw.
    if (text.size() < suffix.size()) return false;
    const std::string_view tail = text.substr(text.size() - suffix.size());
    return std::equal(tail.begin(), tail.end(), suffix.begin(),
                      [](char a, char b) { return lower_case(a) == b; });
}

// The named character references that stand for ASCII characters, sorted. A reference to any
// other character can neither end an image extension, nor start a query or fragment, nor be white
// space a browser drops from the end of an address, so the image test may leave it as written.
struct NamedReference {
    std::string_view name;  // with its ";"
    std::string_view text;
};
constexpr std::array<NamedReference, 46> kAsciiReferences = {{
    {"AMP;", "&"},      {"DiacriticalGrave;", "`"},
    {"GT;", ">"},       {"Hat;", "^"},
    {"LT;", "<"},       {"NewLine;", "\n"},
    {"QUOT;", "\""},    {"Tab;", "\t"},
    {"UnderBar;", "_"}, {"VerticalLine;", "|"},
    {"amp;", "&"},      {"apos;", "'"},
    {"ast;", "*"},      {"bsol;", "\\"},
    {"colon;", ":"},    {"comma;", ","},
    {"commat;", "@"},   {"dollar;", "$"},
    {"equals;", "="},   {"excl;", "!"},
    {"fjlig;", "fj"},   {"grave;", "`"},
    {"gt;", ">"},       {"lbrace;", "{"},
    {"lbrack;", "["},   {"lcub;", "{"},
    {"lowbar;", "_"},   {"lpar;", "("},
    {"lsqb;", "["},     {"lt;", "<"},
    {"midast;", "*"},   {"num;", "#"},
    {"percnt;", "%"},   {"period;", "."},
    {"plus;", "+"},     {"quest;", "?"},
    {"quot;", "\""},    {"rbrace;", "}"},
    {"rbrack;", "]"},   {"rcub;", "}"},
    {"rpar;", ")"},     {"rsqb;", "]"},
    {"semi;", ";"},     {"sol;", "/"},
    {"verbar;", "|"},   {"vert;", "|"},
}};
// Of them, those a browser also reads without their ";".
constexpr std::array<NamedReference, 8> kWithoutSemicolon = {{
    {"AMP", "&"},
    {"GT", ">"},
    {"LT", "<"},
    {"QUOT", "\""},
    {"amp", "&"},
    {"gt", ">"},
    {"lt", "<"},
    {"quot", "\""},
}};

std::string_view find_reference(std::string_view name, const auto& table) {
    const auto found = std::lower_bound(
        table.begin(), table.end(), name,
        [](const NamedReference& entry, std::string_view wanted) { return entry.name < wanted; });
    return found != table.end() && found->name == name ? found->text : std::string_view();
}

void append_code_point(std::string& out, std::uint32_t code) {
    // As a browser reads a number: none, a surrogate or one past Unicode is U+FFFD. (The numbers
    // 80h to 9Fh stand for the characters of windows-1252 there; outside ASCII either way.)
    if (code == 0 || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) code = 0xFFFD;
    if (code < 0x80) {
        out.push_back(static_cast<char>(code));
    } else if (code < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (code >> 6)));
        out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
    } else if (code < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (code >> 12)));
        out.push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (code >> 18)));
        out.push_back(static_cast<char>(0x80 | ((code >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
    }
}

// A numeric reference at the start of text ("&#" already seen at text[0..1]): appends the
// character and returns the bytes it takes, or 0 when no digit follows and it is none.
std::size_t read_numeric_reference(std::string_view text, std::string& out) {
    std::size_t i = 2;
    const bool hex = i < text.size() && lower_case(text[i]) == 'x';
    if (hex) ++i;
    const std::size_t digits_begin = i;
    std::uint32_t code = 0;
    for (; i < text.size(); ++i) {
        const int digit = hex ? hex_value(text[i]) : (is_digit(text[i]) ? text[i] - '0' : -1);
        if (digit < 0) break;
        code = std::min<std::uint32_t>(code * (hex ? 16 : 10) + static_cast<std::uint32_t>(digit),
                                       0x110000);
    }
    if (i == digits_begin) return 0;
    if (i < text.size() && text[i] == ';') ++i;
    append_code_point(out, code);
    return i;
}

// A named reference at the start of text ("&" at text[0]) inside an attribute value: appends what
// it stands for and returns the bytes it takes, or 0 where it stays as written.
std::size_t read_named_reference(std::string_view text, std::string& out) {
    std::size_t end = 1;
    while (end < text.size() && is_alphanumeric(text[end])) ++end;
    if (end < text.size() && text[end] == ';') {
        if (const std::string_view found = find_reference(text.substr(1, end), kAsciiReferences);
            !found.empty()) {
            out += found;
            return end + 1;
        }
    }
    // Without its ";" a reference counts only where no letter, digit or "=" follows it, in an
    // attribute: "&amp" of "?a=1&amp=2" stays as written.
    for (const NamedReference& entry : kWithoutSemicolon) {
        if (!text.substr(1).starts_with(entry.name)) continue;
        const std::size_t after = 1 + entry.name.size();
        if (after < text.size() && (is_alphanumeric(text[after]) || text[after] == '=')) return 0;
        out += entry.text;
        return after;
    }
    return 0;
}

// The link text as a browser reads the attribute value: its character references read.
std::string_view with_references_read(std::string_view link_text, std::string& out) {
    if (link_text.find('&') == std::string_view::npos) return link_text;
    out.clear();
    for (std::size_t i = 0; i < link_text.size();) {
        std::size_t taken = 0;
        if (link_text[i] == '&') {
            const std::string_view rest = link_text.substr(i);
            taken = rest.size() > 1 && rest[1] == '#' ? read_numeric_reference(rest, out)
                                                      : read_named_reference(rest, out);
        }
        if (taken == 0) {
            out.push_back(link_text[i]);
            taken = 1;
        }
        i += taken;
    }
    return out;
}

// The address without its query and fragment ends in an image file's extension, in any case.
// A browser drops white space at the end of an address, which a reference may have left there.
bool is_image_address(std::string_view address) {
    while (!address.empty() && is_space(address.back())) address.remove_suffix(1);
    const std::string_view path = address.substr(0, address.find_first_of("?#"));
    constexpr std::array<std::string_view, 6> kExtensions = {".jpg", ".jpeg", ".gif",
                                                             ".png", ".webp", ".svg"};
    return std::any_of(kExtensions.begin(), kExtensions.end(),
                       [path](std::string_view ext) { return ends_with_lowered(path, ext); });
}

// Appends a byte to a name of which only the first kept bytes are stored.
template <std::size_t N>
void add_name_byte(char (&name)[N], std::size_t& length, char byte) {
    // length goes on counting past the bytes stored, so a long name cannot pass for a short one:
    // with eight bytes kept, "scripting" is stored as "scriptin" but has length 9.
    if (length < N) name[length] = lower_case(byte);
    ++length;
}

template <std::size_t N>
bool name_is(const char (&name)[N], std::size_t length, std::string_view wanted) {
    // The lengths are compared first, so the view stays inside the array as long as the wanted
    // name has at most N bytes; the longest asked for here, "script", has six. Bytes left over
    // from an earlier, longer name lie beyond length and are not looked at.
    return length == wanted.size() && std::string_view(name, length) == wanted;
}

// The HTML elements that never hold anything, so that no end tag closes them.
bool is_void_element(std::string_view name) {
    constexpr std::array<std::string_view, 18> kVoid = {
        "area",  "base", "basefont", "bgsound", "br",   "col",  "embed", "frame",  "hr",
        "image", "img",  "input",    "keygen",  "link", "meta", "param", "source", "track"};
    return name == "wbr" || std::binary_search(kVoid.begin(), kVoid.end(), name);
}

// A letter of a name being matched against wanted; matched counts the letters that agree, and
// goes past wanted's length at the first that does not.
void match_letter(std::string_view wanted, std::size_t& matched, char c) {
    matched = matched < wanted.size() && lower_case(c) == wanted[matched] ? matched + 1
                                                                          : wanted.size() + 1;
}

}  // namespace

void TrimmedText::clear() {
    text_.clear();
    held_space_.clear();
    space_overflow_ = false;
}

// White space waits in held_space_ until a later byte proves it to be inside the text. Of "  Rote
// Rose " the first two blanks are dropped, the inner one is held and moved over when the second
// "R" comes, and the last is still held when the value ends, so it never gets into text_.
void TrimmedText::add(char byte) {
    if (is_space(byte)) {
        if (text_.empty()) return;  // leading white space
        // Together the two strings stay within the limit, so a value followed by 40000 blanks does
        // not make the held space grow with them. With 32767 bytes in text_ the first blank sets
        // only the flag.
        if (text_.size() + held_space_.size() < kTextLimitBytes) {
            held_space_.push_back(byte);
        } else {
            space_overflow_ = true;  // any further byte would make the text too long
        }
        return;
    }
    if (!held_space_.empty() || space_overflow_) {
        // The white space now proves to be inside the text, and it did not fit when it came, so
        // the text as a whole is over the limit.
        if (space_overflow_) text_too_long(std::source_location::current());
        append_text(text_, held_space_);
        held_space_.clear();
    }
    append_text(text_, byte);
}

void TrimmedText::give_to(std::string& target) {
    // After the swap text_ holds the target's former text, which clear then drops together with
    // any trailing white space still held.
    target.swap(text_);
    clear();
}

Html5Scanner::Html5Scanner() : Html5Scanner(true) {}

Html5Scanner::Html5Scanner(bool with_links)
    : with_links_(with_links), state_(State::kData), kind_(TagKind::kOther) {}

void Html5Scanner::reset_tokenizer() {
    state_ = State::kData;
    frames_.clear();
    templates_ = 0;
    a_depth_ = kNoDepth;
}

void Html5Scanner::start_of_page() {
    reset_tokenizer();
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
    // With links off inside_link_ stays false, so neither complete_link nor write_mark is reached
    // and the null output is not used. No value is collected either, so an overlong address cannot
    // end the search.
    Html5Scanner tokenizer_only(false);
    return tokenizer_only.run(source, length, nullptr);
}

std::optional<std::uint64_t> Html5Scanner::run(ByteSource& source, std::uint64_t length,
                                               ScanOutput* output) {
    output_ = output;
    reset_tokenizer();
    if (const std::optional<std::uint64_t> end = feed_bytes(source, 0, length)) return end;
    // A tag cut off by the end is no tag, as in a browser; a link still open is one it shows.
    if (inside_link_) end_link();
    return std::nullopt;
}

std::optional<std::uint64_t> Html5Scanner::feed_bytes(ByteSource& source, std::uint64_t from,
                                                      std::uint64_t to) {
    return read_chunks(source, from, to, chunk_, [this](const char* bytes, std::size_t count) {
        return feed_chunk(bytes, count);
    });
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
        case State::kScriptData:
            return up_to('<');
        case State::kComment:
            return up_to('-');
        case State::kBogusComment:
            return up_to('>');
        case State::kCdata:
            return up_to(']');
        case State::kScriptEscaped:
        case State::kScriptDoubleEscaped: {
            std::size_t run = 0;
            while (run < count && bytes[run] != '<' && bytes[run] != '-') ++run;
            return run;
        }
        case State::kPlaintext:
            return count;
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

bool Html5Scanner::feed(char c) {
    // One function per state, in the order of State.
    using StateFunction = Step (Html5Scanner::*)(char);
    static constexpr StateFunction kStates[] = {
        &Html5Scanner::data,
        &Html5Scanner::tag_open,
        &Html5Scanner::end_tag_open,
        &Html5Scanner::tag_name,
        &Html5Scanner::before_attribute_name,
        &Html5Scanner::attribute_name,
        &Html5Scanner::after_attribute_name,
        &Html5Scanner::before_attribute_value,
        &Html5Scanner::double_quoted_value,
        &Html5Scanner::single_quoted_value,
        &Html5Scanner::unquoted_value,
        &Html5Scanner::after_quoted_value,
        &Html5Scanner::self_closing,
        &Html5Scanner::markup_open,
        &Html5Scanner::markup_dash,
        &Html5Scanner::markup_cdata,
        &Html5Scanner::comment_start,
        &Html5Scanner::comment_start_dash,
        &Html5Scanner::comment,
        &Html5Scanner::comment_end_dash,
        &Html5Scanner::comment_end,
        &Html5Scanner::comment_end_bang,
        &Html5Scanner::bogus_comment,
        &Html5Scanner::cdata,
        &Html5Scanner::cdata_bracket,
        &Html5Scanner::cdata_end,
        &Html5Scanner::raw_text,
        &Html5Scanner::raw_less_than,
        &Html5Scanner::end_tag_name_in_text,
        &Html5Scanner::script_data,
        &Html5Scanner::script_less_than,
        &Html5Scanner::script_escape_start,
        &Html5Scanner::script_escape_start_dash,
        &Html5Scanner::script_escaped,
        &Html5Scanner::script_escaped_dash,
        &Html5Scanner::script_escaped_dash_dash,
        &Html5Scanner::script_escaped_less_than,
        &Html5Scanner::script_double_escape_start,
        &Html5Scanner::script_double_escaped,
        &Html5Scanner::script_double_escaped_dash,
        &Html5Scanner::script_double_escaped_dash_dash,
        &Html5Scanner::script_double_escaped_less_than,
        &Html5Scanner::script_double_escape_end,
        &Html5Scanner::plaintext,
    };
    static_assert(std::size(kStates) == static_cast<std::size_t>(State::kPlaintext) + 1);
    for (;;) {  // kAgain hands the same byte to the state just entered
        const StateFunction state = kStates[static_cast<std::size_t>(state_)];
        const Step step = (this->*state)(c);
        if (step != Step::kAgain) return step == Step::kEndOfClosingTag;
    }
}

// Tags.

Html5Scanner::Step Html5Scanner::data(char c) {
    if (c == '<') state_ = State::kTagOpen;
    return Step::kTaken;
}

Html5Scanner::Step Html5Scanner::tag_open(char c) {
    if (c == '!') {
        state_ = State::kMarkupOpen;
    } else if (c == '/') {
        state_ = State::kEndTagOpen;
    } else if (is_letter(c)) {
        begin_tag(false);
        return Step::kAgain;
    } else if (c == '?') {
        state_ = State::kBogusComment;
    } else {
        state_ = State::kData;  // a "<" that begins no tag is text
        return Step::kAgain;
    }
    return Step::kTaken;
}

Html5Scanner::Step Html5Scanner::end_tag_open(char c) {
    if (is_letter(c)) {
        begin_tag(true);
        return Step::kAgain;
    }
    state_ = c == '>' ? State::kData : State::kBogusComment;
    return Step::kTaken;
}

Html5Scanner::Step Html5Scanner::tag_name(char c) {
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
    return Step::kTaken;
}

Html5Scanner::Step Html5Scanner::before_attribute_name(char c) {
    if (is_space(c)) return Step::kTaken;
    if (c == '/' || c == '>') {
        state_ = State::kAfterAttributeName;
        return Step::kAgain;
    }
    begin_attribute();
    if (c == '=') {  // a name that begins with "=" takes it as its first byte
        add_name_byte(attribute_, attribute_length_, c);
        return Step::kTaken;
    }
    return Step::kAgain;
}

Html5Scanner::Step Html5Scanner::attribute_name(char c) {
    if (is_space(c) || c == '/' || c == '>') {
        end_attribute_name();
        state_ = State::kAfterAttributeName;
        return Step::kAgain;
    }
    if (c == '=') {
        end_attribute_name();
        state_ = State::kBeforeAttributeValue;
        return Step::kTaken;
    }
    add_name_byte(attribute_, attribute_length_, c);
    return Step::kTaken;
}

Html5Scanner::Step Html5Scanner::after_attribute_name(char c) {
    if (is_space(c)) return Step::kTaken;
    if (c == '/') {
        state_ = State::kSelfClosing;
        return Step::kTaken;
    }
    if (c == '=') {
        state_ = State::kBeforeAttributeValue;
        return Step::kTaken;
    }
    if (c == '>') return emit_tag();
    begin_attribute();
    return Step::kAgain;
}

Html5Scanner::Step Html5Scanner::before_attribute_value(char c) {
    if (is_space(c)) return Step::kTaken;
    if (c == '"') {
        state_ = State::kValueDoubleQuoted;
    } else if (c == '\'') {
        state_ = State::kValueSingleQuoted;
    } else if (c == '>') {
        return emit_tag();  // an empty value
    } else {
        state_ = State::kValueUnquoted;
        return Step::kAgain;
    }
    return Step::kTaken;
}

Html5Scanner::Step Html5Scanner::double_quoted_value(char c) {
    return quoted_value(c, '"');
}

Html5Scanner::Step Html5Scanner::single_quoted_value(char c) {
    return quoted_value(c, '\'');
}

Html5Scanner::Step Html5Scanner::plaintext(char /*c*/) {
    return Step::kTaken;
}

Html5Scanner::Step Html5Scanner::quoted_value(char c, char quote) {
    if (c == quote) {
        state_ = State::kAfterQuotedValue;
    } else {
        add_value_byte(c);
    }
    return Step::kTaken;
}

Html5Scanner::Step Html5Scanner::unquoted_value(char c) {
    if (is_space(c)) {
        state_ = State::kBeforeAttributeName;
    } else if (c == '>') {
        return emit_tag();
    } else {
        add_value_byte(c);
    }
    return Step::kTaken;
}

Html5Scanner::Step Html5Scanner::after_quoted_value(char c) {
    if (is_space(c)) {
        state_ = State::kBeforeAttributeName;
    } else if (c == '/') {
        state_ = State::kSelfClosing;
    } else if (c == '>') {
        return emit_tag();
    } else {
        state_ = State::kBeforeAttributeName;
        return Step::kAgain;
    }
    return Step::kTaken;
}

Html5Scanner::Step Html5Scanner::self_closing(char c) {
    if (c == '>') {
        self_closing_ = true;
        return emit_tag();
    }
    state_ = State::kBeforeAttributeName;
    return Step::kAgain;
}

// Comments, doctypes and CDATA sections.

Html5Scanner::Step Html5Scanner::markup_open(char c) {
    if (c == '-') {
        state_ = State::kMarkupDash;
        return Step::kTaken;
    }
    // A CDATA section exists only inside svg and math (where no HTML is read); elsewhere
    // "<![CDATA[" begins a bogus comment like a doctype: none holds a link.
    if (c == '[' && !frames_.empty() && frames_.back().kind != FrameKind::kTemplate) {
        matched_ = 0;
        state_ = State::kMarkupCdata;
        return Step::kTaken;
    }
    state_ = State::kBogusComment;
    return Step::kAgain;
}

Html5Scanner::Step Html5Scanner::markup_dash(char c) {
    if (c == '-') {
        state_ = State::kCommentStart;
        return Step::kTaken;
    }
    state_ = State::kBogusComment;
    return Step::kAgain;
}

Html5Scanner::Step Html5Scanner::markup_cdata(char c) {
    constexpr std::string_view kRest = "CDATA[";  // in capitals only
    if (c != kRest[matched_]) {
        state_ = State::kBogusComment;  // what came so far holds no ">"
        return Step::kAgain;
    }
    if (++matched_ == kRest.size()) state_ = State::kCdata;
    return Step::kTaken;
}

Html5Scanner::Step Html5Scanner::comment_start(char c) {
    if (c == '-') {
        state_ = State::kCommentStartDash;
    } else if (c == '>') {
        state_ = State::kData;  // "<!-->" is a whole, empty comment
    } else {
        state_ = State::kComment;
    }
    return Step::kTaken;
}

Html5Scanner::Step Html5Scanner::comment_start_dash(char c) {
    if (c == '-') {
        state_ = State::kCommentEnd;
    } else if (c == '>') {
        state_ = State::kData;  // "<!--->" as well
    } else {
        state_ = State::kComment;
    }
    return Step::kTaken;
}

Html5Scanner::Step Html5Scanner::comment(char c) {
    if (c == '-') state_ = State::kCommentEndDash;
    return Step::kTaken;
}

Html5Scanner::Step Html5Scanner::comment_end_dash(char c) {
    state_ = c == '-' ? State::kCommentEnd : State::kComment;
    return Step::kTaken;
}

Html5Scanner::Step Html5Scanner::comment_end(char c) {
    if (c == '>') {
        state_ = State::kData;
    } else if (c == '!') {
        state_ = State::kCommentEndBang;
    } else if (c != '-') {
        state_ = State::kComment;
    }
    return Step::kTaken;
}

Html5Scanner::Step Html5Scanner::comment_end_bang(char c) {
    if (c == '>') {
        state_ = State::kData;
    } else {
        state_ = c == '-' ? State::kCommentEndDash : State::kComment;
    }
    return Step::kTaken;
}

Html5Scanner::Step Html5Scanner::bogus_comment(char c) {
    if (c == '>') state_ = State::kData;
    return Step::kTaken;
}

Html5Scanner::Step Html5Scanner::cdata(char c) {
    if (c == ']') state_ = State::kCdataBracket;
    return Step::kTaken;
}

Html5Scanner::Step Html5Scanner::cdata_bracket(char c) {
    if (c == ']') {
        state_ = State::kCdataEnd;
        return Step::kTaken;
    }
    state_ = State::kCdata;
    return Step::kAgain;
}

Html5Scanner::Step Html5Scanner::cdata_end(char c) {
    if (c == ']') return Step::kTaken;  // "]]]": the last two may still end it
    if (c == '>') {
        state_ = State::kData;
        return Step::kTaken;
    }
    state_ = State::kCdata;
    return Step::kAgain;
}

// The text of an element that holds no tags: raw text, and script with its escaped parts.

Html5Scanner::Step Html5Scanner::raw_text(char c) {
    if (c == '<') state_ = State::kRawLessThan;
    return Step::kTaken;
}

Html5Scanner::Step Html5Scanner::raw_less_than(char c) {
    if (c == '/') {
        matched_ = 0;
        text_state_ = State::kRawText;
        state_ = State::kEndTagName;
        return Step::kTaken;
    }
    state_ = State::kRawText;
    return Step::kAgain;
}

Html5Scanner::Step Html5Scanner::end_tag_name_in_text(char c) {
    if (is_letter(c)) {
        match_letter(text_element_, matched_, c);
        if (matched_ <= text_element_.size()) return Step::kTaken;
    } else if (matched_ == text_element_.size() && (is_space(c) || c == '/' || c == '>')) {
        // The element's own end tag: read on as an end tag, whose attributes count for nothing.
        // It closes that element and nothing else, so it keeps no name to close others by.
        begin_tag(true);
        if (c == '>') return emit_tag();
        state_ = is_space(c) ? State::kBeforeAttributeName : State::kSelfClosing;
        return Step::kTaken;
    }
    state_ = text_state_;
    return Step::kAgain;
}

Html5Scanner::Step Html5Scanner::script_data(char c) {
    if (c == '<') state_ = State::kScriptLessThan;
    return Step::kTaken;
}

Html5Scanner::Step Html5Scanner::script_less_than(char c) {
    if (c == '/') {
        matched_ = 0;
        text_state_ = State::kScriptData;
        state_ = State::kEndTagName;
        return Step::kTaken;
    }
    if (c == '!') {
        state_ = State::kScriptEscapeStart;
        return Step::kTaken;
    }
    state_ = State::kScriptData;
    return Step::kAgain;
}

Html5Scanner::Step Html5Scanner::script_escape_start(char c) {
    if (c == '-') {
        state_ = State::kScriptEscapeStartDash;
        return Step::kTaken;
    }
    state_ = State::kScriptData;
    return Step::kAgain;
}

Html5Scanner::Step Html5Scanner::script_escape_start_dash(char c) {
    if (c == '-') {
        state_ = State::kScriptEscapedDashDash;
        return Step::kTaken;
    }
    state_ = State::kScriptData;
    return Step::kAgain;
}

Html5Scanner::Step Html5Scanner::script_escaped(char c) {
    if (c == '-') {
        state_ = State::kScriptEscapedDash;
    } else if (c == '<') {
        state_ = State::kScriptEscapedLessThan;
    }
    return Step::kTaken;
}

Html5Scanner::Step Html5Scanner::script_escaped_dash(char c) {
    if (c == '-') {
        state_ = State::kScriptEscapedDashDash;
    } else {
        state_ = c == '<' ? State::kScriptEscapedLessThan : State::kScriptEscaped;
    }
    return Step::kTaken;
}

Html5Scanner::Step Html5Scanner::script_escaped_dash_dash(char c) {
    if (c == '<') {
        state_ = State::kScriptEscapedLessThan;
    } else if (c == '>') {
        state_ = State::kScriptData;
    } else if (c != '-') {
        state_ = State::kScriptEscaped;
    }
    return Step::kTaken;
}

Html5Scanner::Step Html5Scanner::script_escaped_less_than(char c) {
    if (c == '/') {
        matched_ = 0;
        text_state_ = State::kScriptEscaped;
        state_ = State::kEndTagName;
        return Step::kTaken;
    }
    if (is_letter(c)) {
        matched_ = 0;
        state_ = State::kScriptDoubleEscapeStart;
    } else {
        state_ = State::kScriptEscaped;
    }
    return Step::kAgain;
}

Html5Scanner::Step Html5Scanner::script_double_escape_start(char c) {
    constexpr std::string_view kScript = "script";
    if (is_letter(c)) {
        match_letter(kScript, matched_, c);
        if (matched_ <= kScript.size()) return Step::kTaken;
    } else if (is_space(c) || c == '/' || c == '>') {
        state_ = matched_ == kScript.size() ? State::kScriptDoubleEscaped : State::kScriptEscaped;
        return Step::kTaken;
    }
    state_ = State::kScriptEscaped;
    return Step::kAgain;
}

Html5Scanner::Step Html5Scanner::script_double_escaped(char c) {
    if (c == '-') {
        state_ = State::kScriptDoubleEscapedDash;
    } else if (c == '<') {
        state_ = State::kScriptDoubleEscapedLessThan;
    }
    return Step::kTaken;
}

Html5Scanner::Step Html5Scanner::script_double_escaped_dash(char c) {
    if (c == '-') {
        state_ = State::kScriptDoubleEscapedDashDash;
    } else {
        state_ = c == '<' ? State::kScriptDoubleEscapedLessThan : State::kScriptDoubleEscaped;
    }
    return Step::kTaken;
}

Html5Scanner::Step Html5Scanner::script_double_escaped_dash_dash(char c) {
    if (c == '<') {
        state_ = State::kScriptDoubleEscapedLessThan;
    } else if (c == '>') {
        state_ = State::kScriptData;
    } else if (c != '-') {
        state_ = State::kScriptDoubleEscaped;
    }
    return Step::kTaken;
}

Html5Scanner::Step Html5Scanner::script_double_escaped_less_than(char c) {
    if (c == '/') {
        matched_ = 0;
        state_ = State::kScriptDoubleEscapeEnd;
        return Step::kTaken;
    }
    state_ = State::kScriptDoubleEscaped;
    return Step::kAgain;
}

Html5Scanner::Step Html5Scanner::script_double_escape_end(char c) {
    constexpr std::string_view kScript = "script";
    if (is_letter(c)) {
        match_letter(kScript, matched_, c);
        if (matched_ <= kScript.size()) return Step::kTaken;
    } else if (is_space(c) || c == '/' || c == '>') {
        state_ = matched_ == kScript.size() ? State::kScriptEscaped : State::kScriptDoubleEscaped;
        return Step::kTaken;
    }
    state_ = State::kScriptDoubleEscaped;
    return Step::kAgain;
}

// What a tag does.

void Html5Scanner::begin_tag(bool end_tag) {
    end_tag_ = end_tag;
    name_only_ = false;
    self_closing_ = false;
    font_breaks_out_ = false;
    breaks_out_ = false;
    kind_ = TagKind::kOther;
    name_length_ = 0;
    want_value_ = false;
    value_found_ = false;
    state_ = State::kTagName;
}

void Html5Scanner::end_tag_name() {
    // The names that matter, sorted, with whether their start tag ends svg or math content
    // ("breaks out" of it, as a browser reads HTML written inside svg).
    struct Known {
        std::string_view name;
        TagKind kind;
        bool breaks_out;
    };
    static constexpr std::array<Known, 68> kKnown = {{
        {"a", TagKind::kA, false},
        {"b", TagKind::kOther, true},
        {"big", TagKind::kOther, true},
        {"blockquote", TagKind::kOther, true},
        {"body", TagKind::kOther, true},
        {"br", TagKind::kBr, true},
        {"center", TagKind::kOther, true},
        {"code", TagKind::kOther, true},
        {"dd", TagKind::kOther, true},
        {"desc", TagKind::kSvgHtmlPlace, false},
        {"div", TagKind::kOther, true},
        {"dl", TagKind::kOther, true},
        {"dt", TagKind::kOther, true},
        {"em", TagKind::kOther, true},
        {"embed", TagKind::kOther, true},
        {"font", TagKind::kFont, false},
        {"foreignobject", TagKind::kSvgHtmlPlace, false},
        {"h1", TagKind::kOther, true},
        {"h2", TagKind::kOther, true},
        {"h3", TagKind::kOther, true},
        {"h4", TagKind::kOther, true},
        {"h5", TagKind::kOther, true},
        {"h6", TagKind::kOther, true},
        {"head", TagKind::kOther, true},
        {"hr", TagKind::kOther, true},
        {"html", TagKind::kHtml, false},
        {"i", TagKind::kOther, true},
        {"iframe", TagKind::kRawText, false},
        {"img", TagKind::kImg, true},
        {"li", TagKind::kOther, true},
        {"listing", TagKind::kOther, true},
        {"malignmark", TagKind::kMathGlyph, false},
        {"math", TagKind::kMath, false},
        {"menu", TagKind::kOther, true},
        {"meta", TagKind::kOther, true},
        {"mglyph", TagKind::kMathGlyph, false},
        {"mi", TagKind::kMathText, false},
        {"mn", TagKind::kMathText, false},
        {"mo", TagKind::kMathText, false},
        {"ms", TagKind::kMathText, false},
        {"mtext", TagKind::kMathText, false},
        {"nobr", TagKind::kOther, true},
        {"noembed", TagKind::kRawText, false},
        {"noframes", TagKind::kRawText, false},
        {"ol", TagKind::kOther, true},
        {"p", TagKind::kP, true},
        {"plaintext", TagKind::kPlaintext, false},
        {"pre", TagKind::kOther, true},
        {"ruby", TagKind::kOther, true},
        {"s", TagKind::kOther, true},
        {"script", TagKind::kScript, false},
        {"small", TagKind::kOther, true},
        {"span", TagKind::kOther, true},
        {"strike", TagKind::kOther, true},
        {"strong", TagKind::kOther, true},
        {"style", TagKind::kRawText, false},
        {"sub", TagKind::kOther, true},
        {"sup", TagKind::kOther, true},
        {"svg", TagKind::kSvg, false},
        {"table", TagKind::kOther, true},
        {"template", TagKind::kTemplate, false},
        {"textarea", TagKind::kRawText, false},
        {"title", TagKind::kTitle, false},
        {"tt", TagKind::kOther, true},
        {"u", TagKind::kOther, true},
        {"ul", TagKind::kOther, true},
        {"var", TagKind::kOther, true},
        {"xmp", TagKind::kRawText, false},
    }};
    if (name_length_ > kNameBytes) return;
    const std::string_view name(name_, name_length_);
    const auto found = std::lower_bound(
        kKnown.begin(), kKnown.end(), name,
        [](const Known& entry, std::string_view wanted) { return entry.name < wanted; });
    if (found == kKnown.end() || found->name != name) return;
    kind_ = found->kind;
    breaks_out_ = found->breaks_out;
    // The element whose text a raw-text start tag begins: its own end tag ends that text.
    text_element_ = found->name;
}

void Html5Scanner::begin_attribute() {
    attribute_length_ = 0;
    // Were the flag left set, the "_blank" of "<a href=x.jpg target=_blank>" would be added to the
    // address in value_.
    want_value_ = false;
    state_ = State::kAttributeName;
}

void Html5Scanner::end_attribute_name() {
    if (kind_ == TagKind::kFont && (name_is(attribute_, attribute_length_, "color") ||
                                    name_is(attribute_, attribute_length_, "face") ||
                                    name_is(attribute_, attribute_length_, "size"))) {
        font_breaks_out_ = true;
    }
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

Html5Scanner::Step Html5Scanner::emit_tag() {
    state_ = State::kData;
    want_value_ = false;
    if (end_tag_) return end_tag() ? Step::kEndOfClosingTag : Step::kTaken;
    start_tag();
    return Step::kTaken;
}

bool Html5Scanner::frame_named(const Frame& frame) const {
    return frame.name_length == name_length_ &&
           std::memcmp(frame.name, name_, std::min(name_length_, kNameBytes)) == 0;
}

void Html5Scanner::push_frame(FrameKind kind, Space space) {
    // Deeper than this, an element is taken as closed at once: a page nested that deep is no
    // page a browser shows sensibly, and memory stays bounded.
    if (frames_.size() == kMostFrames) return;
    if (frames_.capacity() == 0) frames_.reserve(16);
    Frame& frame = frames_.emplace_back();
    frame.kind = kind;
    frame.space = space;
    std::memcpy(frame.name, name_, std::min(name_length_, kNameBytes));
    frame.name_length = name_length_;
    if (kind == FrameKind::kTemplate) ++templates_;
}

void Html5Scanner::close_frames(std::size_t keep) {
    for (std::size_t i = keep; i < frames_.size(); ++i) {
        if (frames_[i].kind == FrameKind::kTemplate) --templates_;
    }
    frames_.resize(keep);
    if (a_depth_ != kNoDepth && a_depth_ > keep) a_depth_ = kNoDepth;  // closed with them
}

void Html5Scanner::leave_foreign() {
    std::size_t keep = frames_.size();
    while (keep > 0 && frames_[keep - 1].kind == FrameKind::kForeign) --keep;
    close_frames(keep);
}

void Html5Scanner::start_tag() {
    if (!frames_.empty()) {
        const Frame& top = frames_.back();
        // Inside svg and math, tags make their elements, up to one that breaks out; in a place
        // for HTML (foreignObject, mi, ...) tags are HTML again, but for glyphs inside math.
        const bool foreign = top.kind == FrameKind::kForeign ||
                             (top.kind == FrameKind::kHtmlPlace && top.space == Space::kMath &&
                              kind_ == TagKind::kMathGlyph && !in_open_a());
        if (foreign) {
            if (!breaks_out_ && !(kind_ == TagKind::kFont && font_breaks_out_)) {
                if (self_closing_) return;  // "<circle/>" is closed at once
                Space space = top.space;
                constexpr std::string_view kAnnotation = "annotation-xml";
                if (kind_ == TagKind::kSvg && top.space == Space::kMath &&
                    top.name_length == kAnnotation.size() &&
                    std::string_view(top.name, kAnnotation.size()) == kAnnotation) {
                    space = Space::kSvg;  // an svg inside a formula's annotation is svg
                }
                const bool html_place = (space == Space::kSvg && (kind_ == TagKind::kSvgHtmlPlace ||
                                                                  kind_ == TagKind::kTitle)) ||
                                        (space == Space::kMath && kind_ == TagKind::kMathText);
                push_frame(html_place ? FrameKind::kHtmlPlace : FrameKind::kForeign, space);
                return;
            }
            leave_foreign();
        }
    }
    html_start_tag();
}

void Html5Scanner::html_start_tag() {
    if (!frames_.empty() && in_open_a() && kind_ != TagKind::kA &&
        !is_void_element(std::string_view(name_, std::min(name_length_, kNameBytes)))) {
        ++opened_in_a_;
    }
    switch (kind_) {
        case TagKind::kA:
            a_depth_ = frames_.size();
            a_templates_ = templates_;
            opened_in_a_ = 0;
            if (!links_visible()) break;
            if (inside_link_) end_link();
            if (value_found_) {
                inside_link_ = true;
                image_seen_ = false;
                value_.give_to(link_text_);
                caption_.clear();
            }
            break;
        case TagKind::kImg:
            if (!links_visible() || !inside_link_ || image_seen_) break;
            image_seen_ = true;
            if (value_found_) {
                output_->write_mark('*');
                value_.give_to(caption_);
            }
            break;
        case TagKind::kScript:
            state_ = State::kScriptData;
            break;
        case TagKind::kRawText:
        case TagKind::kTitle:
            state_ = State::kRawText;
            break;
        case TagKind::kPlaintext:
            state_ = State::kPlaintext;
            break;
        case TagKind::kTemplate:
            push_frame(FrameKind::kTemplate, Space::kHtml);
            break;
        case TagKind::kSvg:
        case TagKind::kMath:
            if (!self_closing_) {
                push_frame(FrameKind::kForeign,
                           kind_ == TagKind::kSvg ? Space::kSvg : Space::kMath);
            }
            break;
        default:
            break;
    }
}

bool Html5Scanner::end_tag() {
    if (!frames_.empty() && frames_.back().kind == FrameKind::kHtmlPlace && in_open_a() &&
        kind_ != TagKind::kA && kind_ != TagKind::kTemplate) {
        // Inside an "a" element begun in a place for HTML, an end tag closes HTML elements: the
        // names of svg and math elements a browser ignores there. One that closes no element
        // opened since the "a" began closes an element around it, and the "a" with it.
        bool names_frame = false;
        for (std::size_t i = frames_.size(); i-- > 0 && frames_[i].kind != FrameKind::kTemplate;) {
            names_frame = names_frame || frame_named(frames_[i]);
        }
        if (names_frame) return false;
        if (opened_in_a_ > 0) {
            --opened_in_a_;
        } else {
            a_depth_ = kNoDepth;
        }
        return html_end_tag();
    }
    if (!frames_.empty() && frames_.back().kind != FrameKind::kTemplate && !in_open_a()) {
        // Inside svg or math an end tag closes the innermost open element of its name; "</p>"
        // and "</br>" break out; one that names none of them is read as HTML.
        if (kind_ == TagKind::kP || kind_ == TagKind::kBr) {
            leave_foreign();
            return false;
        }
        for (std::size_t i = frames_.size(); i-- > 0 && frames_[i].kind != FrameKind::kTemplate;) {
            if (frame_named(frames_[i])) {
                close_frames(i);
                return false;
            }
        }
    }
    return html_end_tag();
}

bool Html5Scanner::html_end_tag() {
    switch (kind_) {
        case TagKind::kTemplate: {
            if (templates_ == 0) break;  // no template open: nothing to close
            std::size_t keep = frames_.size() - 1;
            while (frames_[keep].kind != FrameKind::kTemplate) --keep;
            close_frames(keep);
            break;
        }
        case TagKind::kA:
            // The end of an "a" closes what it holds, svg and math included; not from inside a
            // template begun since, whose contents it cannot reach.
            if (a_depth_ != kNoDepth && templates_ == a_templates_) {
                if (frames_.size() > a_depth_) close_frames(a_depth_);
                a_depth_ = kNoDepth;
            }
            if (links_visible() && inside_link_) end_link();
            break;
        case TagKind::kHtml:
            // Only the seven bytes "</html>" make the closing tag, and only outside template,
            // svg and math: the annotated page cuts exactly those from the page.
            if (!name_only_ || !frames_.empty()) break;
            if (inside_link_) end_link();
            return true;
        default:
            break;
    }
    return false;
}

void Html5Scanner::end_link() {
    inside_link_ = false;
    complete_link(link_text_, caption_,
                  is_image_address(with_references_read(link_text_, decoded_)), register_,
                  *output_);
    link_text_.clear();
    caption_.clear();
}

}  // namespace bildfang
