// The tag scanner of the option --html5: it tokenizes the page as a browser does (tags with their
// attributes, comments, the raw text of script and style) and takes the links from the "a" start
// tags. It streams the page through one read buffer and keeps only the texts of the link in hand,
// so its memory is bounded whatever the page's size. Nothing carries over from page to page.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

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

    // The read buffer, made on first use; a copy of a scanner makes its own.
    class ReadBuffer {
      public:
        ReadBuffer() = default;
        ReadBuffer(const ReadBuffer&) {}
        ReadBuffer& operator=(const ReadBuffer&) { return *this; }
        char* get();

      private:
        std::unique_ptr<char[]> bytes_;
    };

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
        kCommentStart,      // after "<!--"
        kCommentStartDash,  // after "<!---"
        kComment,
        kCommentEndDash,  // a "-" in a comment
        kCommentEnd,      // "--" in a comment
        kCommentEndBang,  // "--!" in a comment
        kBogusComment,    // "<!DOCTYPE", "<?", "</" and no letter: up to the next ">"
        kRawText,         // the contents of script or style
        kRawLessThan,     // a "<" in raw text
        kRawEndTagName,   // "</" in raw text and the letters of its name so far
    };
    enum class TagKind : std::uint8_t { kOther, kA, kImg, kScript, kStyle, kHtml };

    // Links off: only the closing tag is looked for.
    explicit Html5Scanner(bool with_links);
    // The tokenizer as it stands, to try a text on without moving this one.
    Html5Scanner(const Html5Scanner&) = default;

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

    void begin_tag(bool end_tag);
    void end_tag_name();
    void begin_attribute();
    void end_attribute_name();
    void add_value_byte(char byte);
    // The tag is complete at its ">"; true for the closing tag.
    bool emit_tag();
    void complete_link();

    const bool with_links_;
    State state_;
    ScanOutput* output_ = nullptr;

    // The tag in hand.
    bool end_tag_ = false;
    bool name_only_ = false;  // the ">" came right after the tag name
    TagKind kind_;
    // Names are lower-cased as they come; only their first bytes are kept, enough to tell the
    // few names that matter from all others by the kept bytes and the full length.
    static constexpr std::size_t kNameBytes = 8;
    char name_[kNameBytes] = {};
    std::size_t name_length_ = 0;
    char attribute_[kNameBytes] = {};
    std::size_t attribute_length_ = 0;
    bool want_value_ = false;   // the attribute in hand is the one this tag's link needs
    bool value_found_ = false;  // this tag had that attribute already: later ones do not count
    TrimmedText value_;
    // The raw-text element in hand (script or style) and how much of its end tag name matched.
    TagKind raw_kind_;
    std::size_t raw_matched_ = 0;

    // The link in hand.
    bool inside_link_ = false;
    bool image_seen_ = false;  // its first img tag has come
    std::string link_text_;
    std::string caption_;
    LinkRegister register_;

    ReadBuffer chunk_;
};

}  // namespace bildfang
