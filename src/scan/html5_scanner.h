// The tag scanner of the option --html5: it tokenizes the page as a browser does (tags with their
// attributes, comments, the text of script, style, title, textarea and the like, which holds no
// tags) and takes the links from the "a" start tags that a browser makes links of: none inside a
// template, and none of svg or math, but for their places for HTML (foreignObject, mi, ...). It
// streams the page through one read buffer and keeps only the texts of the link in hand, and the
// few elements open that change the reading, so its memory is bounded whatever the page's size.
// Nothing carries over from page to page.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "scan/chunk_reader.h"
#include "scan/link_register.h"
#include "scan/page_scanner.h"
#include "scan/scan_output.h"

namespace bildfang {

// A text whose white space at both ends is dropped as it is collected. White space inside it is
// held back until a byte that is no white space follows, so trailing white space never counts
// against the limit of 32767 bytes that the trimmed text must keep.
class TrimmedText {
  public:
    void clear();
    void add(char byte);
    const std::string& text() const { return text_; }
    // Swaps the trimmed text into target (keeping both buffers' room) and clears this one.
    void give_to(std::string& target);

  private:
    std::string text_;
    std::string held_space_;
    bool space_overflow_ = false;  // more held white space than the limit leaves room for
};

class Html5Scanner final : public PageScanner {
  public:
    Html5Scanner();

    void start_of_page() override;
    std::optional<std::uint64_t> scan_page(ByteSource& source, std::uint64_t length,
                                           ScanOutput& output) override;
    // Runs the tokenizer alone in a scanner of its own: no texts collected, no register kept.
    std::optional<std::uint64_t> find_closing_tag(ByteSource& source,
                                                  std::uint64_t length) override;
    // A text ends the page where the tokenizer, in the state the page's bytes before the place
    // leave it in, takes the text's last bytes for a closing tag: not inside a comment, a script,
    // or a quoted value the text does not close.
    std::unique_ptr<TagAfterText> tag_after_text(ByteSource& page) override;
    int register_count() const override { return register_.count(); }

  private:
    class TokenizerAlong;

    enum class State : std::uint8_t {
        kData,
        kTagOpen,     // after "<"
        kEndTagOpen,  // after "</"
        kTagName,
        kBeforeAttributeName,
        kAttributeName,
        kAfterAttributeName,
        kBeforeAttributeValue,
        kValueDoubleQuoted,
        kValueSingleQuoted,
        kValueUnquoted,
        kAfterQuotedValue,
        kSelfClosing,       // after a "/" inside a tag
        kMarkupOpen,        // after "<!"
        kMarkupDash,        // after "<!-"
        kMarkupCdata,       // "<![" and the letters of "CDATA[" so far, inside svg or math
        kCommentStart,      // after "<!--"
        kCommentStartDash,  // after "<!---"
        kComment,
        kCommentEndDash,  // a "-" in a comment
        kCommentEnd,      // "--" in a comment
        kCommentEndBang,  // "--!" in a comment
        kBogusComment,    // "<!DOCTYPE", "<?", "</" and no letter: up to the next ">"
        kCdata,           // "<![CDATA[" inside svg or math, up to "]]>"
        kCdataBracket,    // "]" in it
        kCdataEnd,        // "]]" in it
        kRawText,         // the text of style, title, textarea, xmp, iframe, noembed, noframes
        kRawLessThan,     // a "<" in it
        kEndTagName,  // "</" in raw text or script, and the letters of the element's name so far
        kScriptData,  // the contents of script
        kScriptLessThan,         // a "<" in it
        kScriptEscapeStart,      // "<!" in it
        kScriptEscapeStartDash,  // "<!-" in it
        kScriptEscaped,          // after "<!--" in a script, up to "-->"
        kScriptEscapedDash,
        kScriptEscapedDashDash,
        kScriptEscapedLessThan,
        kScriptDoubleEscapeStart,  // "<" and letters in the escaped part: "<script" nests
        kScriptDoubleEscaped,      // after "<!--<script": "</script>" does not end the script
        kScriptDoubleEscapedDash,
        kScriptDoubleEscapedDashDash,
        kScriptDoubleEscapedLessThan,
        kScriptDoubleEscapeEnd,  // "</" and letters in it
        kPlaintext,              // after a plaintext start tag: the rest of the page is text
    };
    // What a state function did with its byte: taken, handed on to the state it entered, or taken
    // as the end of the closing tag.
    enum class Step : std::uint8_t { kTaken, kAgain, kEndOfClosingTag };
    enum class TagKind : std::uint8_t {
        kOther,
        kA,
        kImg,
        kHtml,
        kScript,
        kRawText,  // style, textarea, xmp, iframe, noembed, noframes
        kTitle,    // raw text in HTML, and inside svg a place for HTML
        kPlaintext,
        kTemplate,
        kSvg,
        kMath,
        kFont,
        kSvgHtmlPlace,  // foreignObject, desc: inside svg, a place for HTML
        kMathText,      // mi, mo, mn, ms, mtext: inside math, a place for HTML
        kMathGlyph,     // mglyph, malignmark: stay MathML inside those places
        kP,
        kBr,
    };
    // An element that changes how what follows is read: a template, whose contents a browser
    // keeps out of the page; an element of svg or math; one of their places for HTML.
    enum class FrameKind : std::uint8_t { kTemplate, kForeign, kHtmlPlace };
    enum class Space : std::uint8_t { kHtml, kSvg, kMath };
    static constexpr std::size_t kNameBytes = 16;
    struct Frame {
        FrameKind kind;
        Space space;
        char name[kNameBytes];
        std::size_t name_length;
    };

    // Links off: only the closing tag is looked for.
    explicit Html5Scanner(bool with_links);
    // The tokenizer as it stands, to try a text on without moving this one.
    Html5Scanner(const Html5Scanner&) = default;

    void reset_tokenizer();
    std::optional<std::uint64_t> run(ByteSource& source, std::uint64_t length, ScanOutput* output);
    // The bytes from `from` to `to` through the tokenizer as it stands. Returns the position
    // (counted from 1) of the last byte of the closing tag where one ends among them, and stops
    // there.
    std::optional<std::uint64_t> feed_bytes(ByteSource& source, std::uint64_t from,
                                            std::uint64_t to);
    // The same for bytes in hand; the position is counted from the first of them.
    std::optional<std::size_t> feed_chunk(const char* bytes, std::size_t count);
    // One byte through the tokenizer; true when it ended the first closing tag.
    bool feed(char byte);
    // Bytes that change no state, taken in one piece from the start of bytes; returns how many.
    std::size_t take_run(const char* bytes, std::size_t count);

    // One function per state of the tokenizer.
    Step data(char c);
    Step tag_open(char c);
    Step end_tag_open(char c);
    Step tag_name(char c);
    Step before_attribute_name(char c);
    Step attribute_name(char c);
    Step after_attribute_name(char c);
    Step before_attribute_value(char c);
    Step double_quoted_value(char c);
    Step single_quoted_value(char c);
    Step quoted_value(char c, char quote);
    Step unquoted_value(char c);
    Step after_quoted_value(char c);
    Step self_closing(char c);
    Step markup_open(char c);
    Step markup_dash(char c);
    Step markup_cdata(char c);
    Step comment_start(char c);
    Step comment_start_dash(char c);
    Step comment(char c);
    Step comment_end_dash(char c);
    Step comment_end(char c);
    Step comment_end_bang(char c);
    Step bogus_comment(char c);
    Step cdata(char c);
    Step cdata_bracket(char c);
    Step cdata_end(char c);
    Step raw_text(char c);
    Step raw_less_than(char c);
    Step end_tag_name_in_text(char c);
    Step script_data(char c);
    Step script_less_than(char c);
    Step script_escape_start(char c);
    Step script_escape_start_dash(char c);
    Step script_escaped(char c);
    Step script_escaped_dash(char c);
    Step script_escaped_dash_dash(char c);
    Step script_escaped_less_than(char c);
    Step script_double_escape_start(char c);
    Step script_double_escaped(char c);
    Step script_double_escaped_dash(char c);
    Step script_double_escaped_dash_dash(char c);
    Step script_double_escaped_less_than(char c);
    Step script_double_escape_end(char c);
    Step plaintext(char c);

    void begin_tag(bool end_tag);
    void end_tag_name();
    void begin_attribute();
    void end_attribute_name();
    void add_value_byte(char byte);
    // The tag is complete at its ">"; kClosingTag for the closing tag.
    Step emit_tag();
    void start_tag();
    void html_start_tag();
    // True for the closing tag.
    bool end_tag();
    bool html_end_tag();
    // Where a start tag of svg or math content is read as HTML, it ends the svg or math up to the
    // nearest place for HTML.
    void leave_foreign();
    // Closes the frames from keep on.
    void close_frames(std::size_t keep);
    void push_frame(FrameKind kind, Space space);
    bool frame_named(const Frame& frame) const;
    // Links and captions count only outside every template.
    bool links_visible() const { return with_links_ && templates_ == 0; }
    // An HTML "a" element began inside the innermost frame and is open: what comes is read
    // inside it, so a place for HTML does not end at its end tag, which a browser then ignores.
    bool in_open_a() const { return a_depth_ == frames_.size() && a_templates_ == templates_; }
    // The link in hand ends: the step both readings share, with this reading's image test.
    void end_link();

    const bool with_links_;
    State state_;
    ScanOutput* output_ = nullptr;

    // The tag in hand.
    bool end_tag_ = false;
    bool name_only_ = false;        // the ">" came right after the tag name
    bool self_closing_ = false;     // it ended with "/>"
    bool font_breaks_out_ = false;  // a font tag with color, face or size
    TagKind kind_;
    bool breaks_out_ = false;  // a start tag that ends svg or math content
    // Names are lower-cased as they come; only their first bytes are kept, enough to tell the
    // names that matter from all others by the kept bytes and the full length.
    char name_[kNameBytes] = {};
    std::size_t name_length_ = 0;
    char attribute_[kNameBytes] = {};
    std::size_t attribute_length_ = 0;
    bool want_value_ = false;   // the attribute in hand is the one this tag's link needs
    bool value_found_ = false;  // this tag had that attribute already: later ones do not count
    TrimmedText value_;
    // The element whose text is in hand (script, style, title, ...), how much of a name in it
    // matched so far, and the state an end tag that is not its own goes back to.
    std::string_view text_element_;
    std::size_t matched_ = 0;
    State text_state_ = State::kRawText;

    // The elements open that change how the page is read, innermost last; at most kMostFrames,
    // so that memory stays bounded however deep a page nests them.
    static constexpr std::size_t kMostFrames = 1024;
    std::vector<Frame> frames_;
    std::size_t templates_ = 0;  // of them templates
    // The HTML "a" element begun last: the frames and templates open where it began, or none
    // once it is closed; and the HTML elements opened inside it since, where it began in a place.
    static constexpr std::size_t kNoDepth = static_cast<std::size_t>(-1);
    std::size_t a_depth_ = kNoDepth;
    std::size_t a_templates_ = 0;
    std::size_t opened_in_a_ = 0;

    // The link in hand.
    bool inside_link_ = false;
    bool image_seen_ = false;  // its first img tag has come
    std::string link_text_;
    std::string caption_;
    std::string decoded_;  // its text with character references read, for the image test
    LinkRegister register_;

    ChunkBuffer chunk_;  // a copy of a tokenizer reads into a buffer of its own
};

}  // namespace bildfang
