/*
 * Puts raw bytes into a temporary folder and checks what LineReader, TextWriter and ByteFile make
 * of them, or which bytes they leave there. The classes work through dir.folder(), while dir.write
 * and dir.read handle plain bytes, so line ends are compared exactly. Written text is compared
 * only after close() or close_all() has sent it out. Failures are compared by number, 0 standing
 * for none.
 */
#include "platform/files.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "failure_trap.h"
#include "temp_dir.h"

namespace bildfang {
namespace {

using namespace std::string_literals;
using testing::error_number_of;
using testing::TempDir;

// at_end() is asked before each read, so an empty file gives no lines and the line end after the
// last line adds no empty one.
std::vector<std::string> read_lines(site::FolderState& folder, std::string_view name) {
    LineReader reader;
    reader.open(folder, name, OpenMode::kReading);
    std::vector<std::string> lines;
    while (!reader.at_end()) lines.push_back(reader.read_line());
    reader.close();
    return lines;
}

TEST(Files, TextLinesAreReadByTheSystemsRules) {
    TempDir dir(true);
    const struct {
        // The s suffix keeps embedded NULs, at which a plain literal would be cut. NULs vanish
        // from the text but still count: one after the last line end gives a further empty line,
        // and one between CR and LF keeps them from pairing. Byte 1Ah ends the file wherever it
        // stands; its literals are split because the hex escape would swallow a following "a" or
        // "c".
        std::string bytes;
        std::vector<std::string> lines;
    } cases[] = {
        {"", {}},
        {"a\r\nb\r\n", {"a", "b"}},
        {"a\rb", {"a", "b"}},
        {"a\nb\r\n", {"a\nb"}},
        {"a\r\r\nb", {"a", "", "b"}},
        {"a\0b\r\n\0"s, {"ab", ""}},
        {"a\r\0\nb"s, {"a", "\nb"}},
        {"a\r\nb\x1a"
         "c\r\nd\r\n",
         {"a", "b"}},
        {"\x1a"
         "a",
         {}},
        {"last", {"last"}},
        {"\r\n", {""}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.bytes);
        dir.write("lines.txt", c.bytes);
        EXPECT_EQ(read_lines(dir.folder(), "lines.txt"), c.lines);
    }
}

TEST(Files, LinesAcrossTheReadBufferAndTheTextLimit) {
    TempDir dir(true);
    // The third line's CR is the last byte of the first 64 KB read, its LF the first of the next.
    const std::vector<std::string> lines = {std::string(30000, 'x'), std::string(30000, 'y'),
                                            std::string(5531, 'z'), "w"};
    std::string bytes;
    for (const std::string& line : lines) bytes += line + "\r\n";
    // 30002 + 30002 + 5531 = 65535 is the index of the third CR. A reader that forgot it when
    // refilling would return "\nw" as the last line.
    ASSERT_EQ(bytes[65535], '\r');
    dir.write("long.txt", bytes);
    EXPECT_EQ(read_lines(dir.folder(), "long.txt"), lines);

    // The limit counts the text without its CR LF: 32767 characters pass, one more gives error 5.
    dir.write("limit.txt", std::string(32767, 'a') + "\r\n");
    EXPECT_EQ(error_number_of([&] { read_lines(dir.folder(), "limit.txt"); }), 0);
    dir.write("limit.txt", std::string(32768, 'a') + "\r\n");
    EXPECT_EQ(error_number_of([&] { read_lines(dir.folder(), "limit.txt"); }), 5);
}

TEST(Files, WritesGoOutWhole) {
    TempDir dir(true);
    // With 511 characters the CR falls at index 511 and the LF at 512, so the line end itself
    // straddles that boundary.
    for (std::size_t size : {0u, 511u, 512u, 513u, 1025u}) {
        SCOPED_TRACE(size);
        std::string text(size, 'q');
        TextWriter writer;
        writer.open(dir.folder(), "out.txt", OpenMode::kWritingEmptied);
        // The view points at the loop variable, so write() must take the character in before it
        // returns.
        for (char c : text) writer.write(std::string_view(&c, 1));
        writer.write_line("");
        writer.close();
        EXPECT_EQ(dir.read("out.txt"), text + "\r\n");
    }
}

TEST(Files, WritingOverLeavesExactlyTheNewBytes) {
    TempDir dir(true);
    const std::string old_bytes(3000, 'o');
    // Sizes 0 and 10 show that the old tail is cut off, 4000 that the file can also grow.
    for (std::size_t size : {0u, 10u, 3000u, 4000u}) {
        SCOPED_TRACE(size);
        dir.write("bildfang.out", old_bytes);
        TextWriter writer;
        writer.open(dir.folder(), "bildfang.out", OpenMode::kWritingOver);
        writer.write(std::string(size, 'n'));
        writer.close();
        EXPECT_EQ(dir.read("bildfang.out"), std::string(size, 'n'));
    }
    // Closed by the failure path, too.
    dir.write("bildfang.img", old_bytes);
    {
        TextWriter writer;
        writer.open(dir.folder(), "bildfang.img", OpenMode::kWritingOver);
        writer.write("kurz");
        // The writer is still in scope and was not closed itself; the file must nevertheless
        // shrink from 3000 bytes to 4.
        OpenFiles::instance().close_all(nullptr);
    }
    EXPECT_EQ(dir.read("bildfang.img"), "kurz");
}

TEST(Files, OpeningFailuresHaveTheirNumbers) {
    TempDir dir(true);
    dir.write("readonly.txt", "x");
    ::chmod((dir / "readonly.txt").c_str(), 0444);
    EXPECT_EQ(error_number_of([&] {
                  LineReader r;
                  r.open(dir.folder(), "missing.txt", OpenMode::kReading);
              }),
              53);
    EXPECT_EQ(error_number_of([&] {
                  LineReader r;
                  r.open(dir.folder(), "nodir/x.txt", OpenMode::kReading);
              }),
              76);
    EXPECT_EQ(error_number_of([&] {
                  TextWriter w;
                  w.open(dir.folder(), "nodir/x.txt", OpenMode::kWritingEmptied);
              }),
              76);
    // Root may write despite mode 0444, so error 75 would not come up.
    if (::geteuid() != 0) {
        EXPECT_EQ(error_number_of([&] {
                      TextWriter w;
                      w.open(dir.folder(), "readonly.txt", OpenMode::kWritingEmptied);
                  }),
                  75);
    }
    // Random access falls back to reading only, and creates a missing file empty.
    EXPECT_EQ(error_number_of([&] {
                  ByteFile f;
                  f.open(dir.folder(), "readonly.txt", OpenMode::kRandomAccess);
                  f.close();
                  ByteFile g;
                  g.open(dir.folder(), "new.bin", OpenMode::kRandomAccess);
                  g.close();
              }),
              0);
    EXPECT_EQ(dir.read("new.bin"), "");
}

TEST(Files, NamesAreFoundWithoutRegardToLetterCase) {
    TempDir dir(true);
    dir.write("BILDFANG.LNS", "a\r\n");
    EXPECT_EQ(read_lines(dir.folder(), "bildfang.lns"), std::vector<std::string>{"a"});
    TextWriter writer;
    writer.open(dir.folder(), "bildfang.lns", OpenMode::kWritingEmptied);
    writer.write_line("b");
    writer.close();
    EXPECT_EQ(dir.read("BILDFANG.LNS"), "b\r\n");
    // Where the file system ignores case, both names exist, which is allowed; only a file renamed
    // to lower case fails.
    EXPECT_FALSE(dir.exists("bildfang.lns") && !dir.exists("BILDFANG.LNS"));
}

TEST(Files, CloseAllWritesEveryBuffer) {
    TempDir dir(true);
    {
        TextWriter a;
        TextWriter b;
        a.open(dir.folder(), "a.txt", OpenMode::kWritingEmptied);
        b.open(dir.folder(), "b.txt", OpenMode::kWritingEmptied);
        a.write("eins");
        b.write("zwei");
        // Both writers hold unclosed text here, so closing just one of them would lose "eins" or
        // "zwei".
        OpenFiles::instance().close_all(nullptr);
        EXPECT_FALSE(a.is_open());
        EXPECT_FALSE(b.is_open());
    }
    EXPECT_EQ(dir.read("a.txt"), "eins");
    EXPECT_EQ(dir.read("b.txt"), "zwei");
}

TEST(Files, CopiesAStretchOfAnotherFile) {
    TempDir dir(true);
    std::string page;
    // As 7 is odd, the bytes run through all 256 values, CR, LF, NUL and 1Ah among them, so any
    // text handling in the copy would show.
    for (int i = 0; i < 20000; ++i) page += static_cast<char>(i * 7);
    dir.write("page.bin", page);
    ByteFile source;
    source.open(dir.folder(), "page.bin", OpenMode::kRandomAccess);
    TextWriter out;
    out.open(dir.folder(), "out.bin", OpenMode::kWritingEmptied);
    out.write("<");
    // Offset 3 counts from zero and the length is 19990, leaving out 3 bytes in front and 7 at the
    // end. The buffered "<" must still come out first.
    out.write_from(source, 3, page.size() - 10);
    out.write_line(">");
    out.close();
    source.close();
    std::string expected = "<";
    expected.append(page, 3, page.size() - 10);
    expected += ">\r\n";
    EXPECT_EQ(dir.read("out.bin"), expected);
}

}  // namespace
}  // namespace bildfang
