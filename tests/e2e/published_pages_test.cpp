// The image page and the annotated page as they are put in place, the transfer script's send
// lines, pages listed from another directory, and the console's 80-column lines.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <map>
#include <string>
#include <vector>

#include "expected.h"
#include "harness.h"

namespace bildfang::e2e {
namespace {

using ::testing::ElementsAre;

const std::string kGallery =
    "<html><head><title>Galerie</title></head><body>\r\n"
    "<h1>Unser Garten</h1>\r\n"
    "<a href=\"bilder/haus.jpg\"><img src=\"bilder/haus_k.jpg\" alt=\"Unser Haus\"></a>\r\n"
    "<a href=\"kontakt.htm\">Kontakt</a>\r\n"
    "<a href=\"bilder/garten.gif\">Der Garten</a>\r\n"
    "<a href=\"kontakt.htm\">Schreiben Sie uns</a>\r\n"
    "</body></html>\r\n";

TEST(PublishedPages, GalleryBecomesImagePageAndAnnotatedPage) {
    struct Row {
        std::vector<std::string> arguments;
        bool no_open;
    };
    for (const Row& row : {Row{{"*.htm"}, false}, Row{{"noopen", "*.htm"}, true}}) {
        SCOPED_TRACE(row.no_open ? "noopen" : "without option");
        TempDir site;
        write_bytes(site / "galerie.htm", kGallery);

        const Result result = run({row.arguments, site.path()});

        EXPECT_EQ(result.output,
                  expected::kBanner + (row.no_open ? "Option \"noopen\" gewaehlt.\r\n" : "") +
                      "Datei: galerie.htm*##2 Bilderlinks in !!galerie.htm abgespeichert.\r\n");
        EXPECT_EQ(result.exit_code, 0);
        EXPECT_EQ(
            read_bytes(site / "!!galerie.htm"),
            "<html>\r\n"
            "<table border=2><tr><td align=center><big><b>Unser Haus</b></big></td></tr>\r\n"
            "<tr><td align=center><img src=\"bilder/haus.jpg\"></td></tr>\r\n"
            "<tr><td align=center><small>Link \"bilder/haus.jpg\"</small></td>\r\n"
            "</tr></table><br><br>\r\n"
            "<table border=2><tr><td align=center><img src=\"bilder/garten.gif\"></td></tr>\r\n"
            "<tr><td align=center><small>Link \"bilder/garten.gif\"</small></td>\r\n"
            "</tr></table><br><br>\r\n"
            "<br>\r\n"
            "<p>Folgende Links wurden insgesamt gefunden:</p>\r\n"
            "<a href=\"bilder/garten.gif\">bilder/garten.gif</a><br>\r\n"
            "<a href=\"bilder/haus.jpg\">bilder/haus.jpg</a><br>\r\n"
            "<a href=\"kontakt.htm\">kontakt.htm</a><br>\r\n"
            "</html>\r\n");
        const std::string first_link_target = row.no_open ? "" : " target=\"_blank\"";
        EXPECT_EQ(read_bytes(site / "galerie.htm"),
                  kGallery.substr(0, kGallery.size() - 9) +
                      "<br><small>Alle 2 Bilderlinks in Originalgr&ouml;&szlig;e finden Sie "
                      "<a href=\"!!galerie.htm\"" +
                      first_link_target +
                      ">hier</a> (dauert!), hergestellt mit <a href=\"https://bildfang.example/\" "
                      "target=\"_blank\">BILDFANG</a> 1.11</small></html>\r\n");
        EXPECT_EQ(read_bytes(site / "kolibri.inp"), "send !!galerie.htm\r\nquit\r\n");
    }
}

// The annotated page keeps the bytes before the first closing tag, whatever its letter case,
// drops the tag and all after it, and keeps every byte of a page that has no closing tag.
TEST(PublishedPages, AnnotatedPageEndsWhereTheClosingTagStood) {
    const std::string links = "<a href=\"a.jpg\">A</a>\r\n<a href=\"b.png\">B</a>\r\n";
    struct Row {
        std::string name;
        std::string page;
        std::string kept;
        std::string after_footer;  // text after the closing tag is never lost
    };
    const std::vector<Row> rows = {
        {"gross.htm", "<HTML>\r\n" + links + "</HTML>\r\n", "<HTML>\r\n" + links, ""},
        {"nachsatz.htm", links + "</html>\r\nNachsatz\r\n</html>\r\n", links,
         "\r\nNachsatz\r\n</html>\r\n"},
        {"ohneende.htm", links + "Ende ohne Tag", links + "Ende ohne Tag", ""},
        {"offen.htm", links + "<a href=\"c.gif\">C</Html>rest", links + "<a href=\"c.gif\">C",
         "rest"},
        {"zeile.htm", links + "</body></html>", links + "</body>", ""},
        {"kommentar.htm", links + "<!-- </html> -->\r\n<p>Artikel</p>\r\n</html>\r\n",
         links + "<!-- ", " -->\r\n<p>Artikel</p>\r\n</html>\r\n"},
        {"fuellsel.htm", links + "</html> \t\r\n\r\n\x1a\x1a", links, ""},
    };
    TempDir site;
    for (const Row& row : rows) write_bytes(site / row.name, row.page);

    const Result result = run({{"*.htm"}, site.path()});

    std::string console = expected::kBanner;
    for (const std::string name : {"fuellsel.htm", "gross.htm", "kommentar.htm", "nachsatz.htm",
                                   "offen.htm", "ohneende.htm", "zeile.htm"})
        console += "Datei: " + name + "##" + expected::stored(2, name);
    EXPECT_EQ(result.output, console);
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(read_bytes(site / row.name),
                  row.kept + expected::footer(2, row.name) + row.after_footer);
    }
}

TEST(PublishedPages, ReplacedPageKeepsItsPermissionBits) {
    TempDir site;
    write_bytes(site / "seite.htm", "<a href=\"a.jpg\">A</a><a href=\"b.jpg\">B</a></html>");
    fs::permissions(site / "seite.htm", fs::perms::owner_read | fs::perms::owner_write |
                                            fs::perms::group_read | fs::perms::others_exec);

    run({{"*.htm"}, site.path()});

    EXPECT_EQ(read_bytes(site / "seite.htm"),
              "<a href=\"a.jpg\">A</a><a href=\"b.jpg\">B</a>" + expected::footer(2, "seite.htm"));
    EXPECT_EQ(fs::status(site / "seite.htm").permissions(),
              fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                  fs::perms::others_exec);
}

// Pages listed from a subdirectory are annotated there and get their image page beside them; a
// page of the same name in the current directory is not touched.
TEST(PublishedPages, PageOfAnotherDirectoryIsPublishedBesideItself) {
    TempDir site;
    TempDir records;
    const std::string decoy = "<a href=\"x.jpg\">X</a><a href=\"y.jpg\">Y</a></html>\r\n";
    const std::string page = "<a href=\"a.jpg\">A</a><a href=\"b.jpg\">B</a></html>\r\n";
    write_bytes(site / "index.htm", decoy);
    fs::create_directory(site / "sub");
    write_bytes(site / "sub" / "index.htm", page);

    const Result result =
        run({{"sub/*.htm"}, site.path(), recording_environment(records / "commands")});

    EXPECT_EQ(result.output,
              expected::kBanner + "Datei: index.htm##" + expected::stored(2, "index.htm"));
    EXPECT_EQ(read_bytes(site / "index.htm"), decoy);
    EXPECT_EQ(read_bytes(site / "sub" / "index.htm"),
              "<a href=\"a.jpg\">A</a><a href=\"b.jpg\">B</a>" + expected::footer(2, "index.htm"));
    EXPECT_EQ(read_bytes(site / "sub" / "!!index.htm"),
              expected::image_page({expected::image_block("a.jpg"), expected::image_block("b.jpg")},
                                   {"a.jpg", "b.jpg"}));
    EXPECT_EQ(read_bytes(site / "kolibri.inp"), "send sub/!!index.htm\r\nquit\r\n");
    EXPECT_THAT(entry_names(site.path()),
                ElementsAre("bildfang.lnk", "bildfang.lns", "index.htm", "kolibri.inp", "sub"));
    EXPECT_THAT(entry_names(site / "sub"), ElementsAre("!!index.htm", "index.htm"));
    EXPECT_THAT(
        recorded_commands(records / "commands"),
        ElementsAre("dir \"sub/*.htm\" >bildfang.dir", "copy \"sub\\index.htm\" bildfang.inp >nul",
                    "sort <bildfang.lnk >bildfang.lns", "copy bildfang.out \"sub\\index.htm\" >nul",
                    "copy bildfang.img \"sub\\!!index.htm\" >nul", "del bildfang.dir >nul",
                    "del bildfang.img >nul", "del bildfang.out >nul", "del bildfang.inp >nul"));
}

// The send line names the directory as it stands on disk: an FTP client on a POSIX system opens
// the local file by that path, letter case counting.
TEST(PublishedPages, SendLineNamesTheDirectoryInItsOwnLetterCase) {
    TempDir site;
    fs::create_directory(site / "Fotos");
    write_bytes(site / "Fotos" / "Urlaub.htm",
                "<a href=\"a.jpg\">A</a><a href=\"b.jpg\">B</a></html>");

    const Result result = run({{"FOTOS/*.HTM"}, site.path()});

    EXPECT_EQ(result.output,
              expected::kBanner + "Datei: urlaub.htm##" + expected::stored(2, "urlaub.htm"));
    EXPECT_EQ(read_bytes(site / "kolibri.inp"), "send Fotos/!!urlaub.htm\r\nquit\r\n");
    EXPECT_THAT(entry_names(site / "Fotos"), ElementsAre("!!urlaub.htm", "Urlaub.htm"));
}

// The send line names the image page by its path from the current directory, where the transfer
// client runs: also for an absolute file specification, after the option word, and with another
// interpreter, whose listing header then names the directory absolutely.
TEST(PublishedPages, SendLineIsThePathFromTheCurrentDirectory) {
    const std::string page = "<a href=\"a.jpg\">A</a><a href=\"b.jpg\">B</a></html>";
    TempDir root;
    TempDir records;
    const fs::path site = root / "site";
    const struct {
        const char* description;
        std::vector<std::string> arguments;
        bool other_interpreter;
        fs::path page_directory;
        std::string send_line;
    } cases[] = {
        {"absolute, below",
         {(site / "sub" / "*.htm").string()},
         false,
         site / "sub",
         "send sub/!!index.htm"},
        {"absolute, beside",
         {(root / "andere" / "*.htm").string()},
         false,
         root / "andere",
         "send ../andere/!!index.htm"},
        {"absolute after noopen",
         {"noopen", (site / "sub" / "*.htm").string()},
         false,
         site / "sub",
         "send sub/!!index.htm"},
        {"absolute header of another interpreter",
         {(site / "sub" / "*.htm").string()},
         true,
         site / "sub",
         "send sub/!!index.htm"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.description);
        fs::remove_all(site);
        fs::remove_all(root / "andere");
        fs::create_directories(c.page_directory);
        fs::create_directories(site);
        write_bytes(c.page_directory / "index.htm", page);
        const bool no_open = c.arguments.front() == "noopen";
        const Environment environment =
            c.other_interpreter ? recording_environment(records / "commands") : base_environment();

        const Result result = run({c.arguments, site, environment});

        EXPECT_EQ(result.output, expected::kBanner + (no_open ? expected::kOptionLine : "") +
                                     "Datei: index.htm##" + expected::stored(2, "index.htm"));
        EXPECT_EQ(read_bytes(c.page_directory / "index.htm"),
                  "<a href=\"a.jpg\">A</a><a href=\"b.jpg\">B</a>" +
                      expected::footer(2, "index.htm", no_open));
        EXPECT_TRUE(file_exists(c.page_directory / "!!index.htm"));
        EXPECT_EQ(read_bytes(site / "kolibri.inp"), c.send_line + "\r\nquit\r\n");
    }
}

// A listing directory that names the current directory in another way publishes as the current
// directory does: the page in place, its image page beside it, a send line without a path.
TEST(PublishedPages, CurrentDirectoryNamedAnotherWayPublishesInPlace) {
    for (const std::string spec : {"./*.htm", "../web/*.htm"}) {
        SCOPED_TRACE(spec);
        TempDir root;
        const fs::path site = root / "web";
        fs::create_directory(site);
        write_bytes(site / "index.htm", "<a href=\"a.jpg\">A</a><a href=\"b.jpg\">B</a></html>");

        const Result result = run({{spec}, site});

        EXPECT_EQ(result.output,
                  expected::kBanner + "Datei: index.htm##" + expected::stored(2, "index.htm"));
        EXPECT_EQ(read_bytes(site / "index.htm"), "<a href=\"a.jpg\">A</a><a href=\"b.jpg\">B</a>" +
                                                      expected::footer(2, "index.htm"));
        EXPECT_EQ(read_bytes(site / "kolibri.inp"), "send !!index.htm\r\nquit\r\n");
        EXPECT_THAT(entry_names(site), ElementsAre("!!index.htm", "bildfang.lnk", "bildfang.lns",
                                                   "index.htm", "kolibri.inp"));
        EXPECT_THAT(entry_names(root.path()), ElementsAre("web"));
    }
}

// A DOS command interpreter run on a drive mapped onto the site names the listing directory in
// DOS form, which names no directory here: the pages are the current directory's. The stand-in
// answers the listing in that form and carries out the other commands with the drive's directory
// mapped onto the current one, as the drive mapping would.
TEST(PublishedPages, ListingDirectoryInDosFormIsTheCurrentDirectory) {
    TempDir site;
    TempDir records;
    const std::string page = "<a href=\"a.jpg\">A</a><a href=\"b.jpg\">B</a></html>\r\n";
    write_bytes(site / "index.htm", page);
    write_bytes(site / "Sommer Reise.htm", page);
    const fs::path listing = records / "listing";
    write_bytes(listing,
                "\r\n Datentr\x84ger in Laufwerk C: hat keine Bezeichnung\r\n"
                " Seriennummer des Datentr\x84gers: 1234-ABCD\r\n Verzeichnis von C:\\WEB\r\n\r\n"
                "INDEX    HTM            51  10.04.07  12:34 index.htm\r\n"
                "SOMMER~1 HTM            51  09.04.07  18:02 Sommer Reise.htm\r\n"
                "         2 Datei(en)            102 Bytes\r\n"
                "         0 Verzeichnis(se)    1.000.000 Bytes frei\r\n");
    const fs::path stand_in = records / "dos-interpreter.sh";
    write_bytes(stand_in,
                "#!/bin/sh\nprintf '%s\\n' \"$2\" >>'" + (records / "commands").string() +
                    "'\ncase \"$2\" in\n  dir*) cat '" + listing.string() +
                    "' >bildfang.dir ;;\n  *) exec '" RECORD_INTERPRETER
                    "' /C \"$(printf '%s' \"$2\" | sed 's/c:\\\\web\\\\//')\" ;;\nesac\n");
    fs::permissions(stand_in, fs::perms::owner_all);
    Environment environment = base_environment();
    environment["COMSPEC"] = stand_in.string();

    const Result result = run({{"*.htm"}, site.path(), environment});

    EXPECT_EQ(result.output, expected::kBanner + "Datei: index.htm##" +
                                 expected::stored(2, "index.htm") + "Datei: sommer reise.htm##" +
                                 expected::stored(2, "sommer reise.htm"));
    const std::string annotated = "<a href=\"a.jpg\">A</a><a href=\"b.jpg\">B</a>";
    EXPECT_EQ(read_bytes(site / "index.htm"), annotated + expected::footer(2, "index.htm"));
    EXPECT_EQ(read_bytes(site / "Sommer Reise.htm"),
              annotated + expected::footer(2, "sommer reise.htm"));
    EXPECT_EQ(read_bytes(site / "kolibri.inp"),
              "send !!index.htm\r\nsend \"!!sommer reise.htm\"\r\nquit\r\n");
    EXPECT_THAT(
        recorded_commands(records / "commands"),
        ElementsAre("dir \"*.htm\" >bildfang.dir", "copy \"c:\\web\\index.htm\" bildfang.inp >nul",
                    "sort <bildfang.lnk >bildfang.lns", "copy bildfang.out \"index.htm\" >nul",
                    "copy bildfang.img \"!!index.htm\" >nul",
                    "copy \"c:\\web\\sommer reise.htm\" bildfang.inp >nul",
                    "sort <bildfang.lnk >bildfang.lns",
                    "copy bildfang.out \"sommer reise.htm\" >nul",
                    "copy bildfang.img \"!!sommer reise.htm\" >nul", "del bildfang.dir >nul",
                    "del bildfang.img >nul", "del bildfang.out >nul", "del bildfang.inp >nul"));
}

// A DOS interpreter names its directories in DOS form. Only the directory the listing was made
// of, its first header, stands for a directory here: the current one, or the one the file
// specification names. A later header ("C:\WEB\SUB") is a directory that cannot be told, and a
// copy-in that brings other bytes than the page's (the drive mapped elsewhere) is not the page:
// such pages are skipped, and no file here is replaced by another's annotated bytes.
TEST(PublishedPages, DosFormHeadersMapOnlyTheListingsOwnDirectory) {
    const std::string page = "<a href=\"a.jpg\">A</a><a href=\"b.jpg\">B</a></html>\r\n";
    const std::string other = "<a href=\"c.jpg\">C</a><a href=\"d.jpg\">D</a></html>\r\n";
    const std::string annotated = "<a href=\"a.jpg\">A</a><a href=\"b.jpg\">B</a>";
    const std::string volume =
        "\r\n Datentr\x84ger in Laufwerk C: hat keine Bezeichnung\r\n"
        " Seriennummer des Datentr\x84gers: 1234-ABCD\r\n";
    const std::string index_entry = "INDEX    HTM            51  10.04.07  12:34 index.htm\r\n";
    const std::string seite_entry = "SEITE    HTM            51  10.04.07  12:34 seite.htm\r\n";
    const std::string totals = "         1 Datei(en)             51 Bytes\r\n";
    const struct {
        const char* description;
        std::string spec;
        std::string listing;
        std::string drive;  // what the drive's C:\WEB\ stands for here
        std::string output;
        std::map<std::string, std::string> after;  // files of the site afterwards
        std::string script;
    } cases[] = {
        {"a later header names a subdirectory, whose page has a twin of its size here",
         "*.htm",
         volume + " Verzeichnis von C:\\WEB\r\n\r\n" + index_entry + totals +
             "\r\n Verzeichnis von C:\\WEB\\SUB\r\n\r\n" + seite_entry + totals,
         "",
         "Datei: index.htm##" + expected::stored(2, "index.htm") + "Datei: seite.htm" +
             expected::kUnreadable,
         {{"index.htm", annotated + expected::footer(2, "index.htm")},
          {"seite.htm", page},
          {"sub/seite.htm", other}},
         "send !!index.htm\r\nquit\r\n"},
        {"the drive maps the listing's directory onto another one",
         "*.htm",
         volume + " Verzeichnis von C:\\WEB\r\n\r\n" + index_entry + totals,
         "anders/",
         "Datei: index.htm" + expected::kUnreadable,
         {{"index.htm", page}, {"anders/index.htm", other}},
         "quit\r\n"},
        {"the file specification names sub/, the header its DOS form",
         "sub/*.htm",
         volume + " Verzeichnis von C:\\WEB\\SUB\r\n\r\n" + index_entry + totals,
         "",
         "Datei: index.htm##" + expected::stored(2, "index.htm"),
         {{"index.htm", other}, {"sub/index.htm", annotated + expected::footer(2, "index.htm")}},
         "send sub/!!index.htm\r\nquit\r\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.description);
        TempDir site;
        TempDir records;
        fs::create_directories(site / "sub");
        fs::create_directories(site / "anders");
        write_bytes(site / "index.htm", c.after.contains("sub/index.htm") ? other : page);
        write_bytes(site / "seite.htm", page);
        write_bytes(site / "sub" / "seite.htm", other);
        write_bytes(site / "sub" / "index.htm", page);
        write_bytes(site / "anders" / "index.htm", other);
        const fs::path listing = records / "listing";
        write_bytes(listing, c.listing);
        const fs::path stand_in = records / "dos-interpreter.sh";
        write_bytes(stand_in, "#!/bin/sh\ncase \"$2\" in\n  dir*) cat '" + listing.string() +
                                  "' >bildfang.dir ;;\n  *) exec '" RECORD_INTERPRETER
                                  "' /C \"$(printf '%s' \"$2\" | sed 's#c:\\\\web\\\\#" +
                                  c.drive + "#')\" ;;\nesac\n");
        fs::permissions(stand_in, fs::perms::owner_all);
        Environment environment = base_environment();
        environment["COMSPEC"] = stand_in.string();

        const Result result = run({{c.spec}, site.path(), environment});

        EXPECT_EQ(result.output, expected::kBanner + c.output);
        for (const auto& [name, bytes] : c.after) EXPECT_EQ(read_bytes(site / name), bytes) << name;
        EXPECT_EQ(read_bytes(site / "kolibri.inp"), c.script);
    }
}

TEST(PublishedPages, NameWithBlankIsQuotedInItsSendLine) {
    TempDir site;
    write_bytes(site / "meine seite.htm", "<a href=\"a.gif\">A</a><a href=\"b.gif\">B</a></html>");

    const Result result = run({{"*.htm"}, site.path()});

    EXPECT_EQ(result.output, expected::kBanner + "Datei: meine seite.htm##" +
                                 expected::stored(2, "meine seite.htm"));
    EXPECT_EQ(read_bytes(site / "kolibri.inp"), "send \"!!meine seite.htm\"\r\nquit\r\n");
    EXPECT_EQ(
        read_bytes(site / "meine seite.htm"),
        "<a href=\"a.gif\">A</a><a href=\"b.gif\">B</a>" + expected::footer(2, "meine seite.htm"));
    EXPECT_EQ(read_bytes(site / "!!meine seite.htm"),
              expected::image_page({expected::image_block("a.gif"), expected::image_block("b.gif")},
                                   {"a.gif", "b.gif"}));
}

// A console text that does not fit into the rest of the 80-column line starts on a new one; one
// that fills the line to its last column stays on it.
TEST(Console, ResultMessageThatDoesNotFitStartsANewLine) {
    const std::string fills = std::string(14, 'b') + ".htm";    // 7 + 18 + 3 + 52 = 80 columns
    const std::string spills = std::string(15, 'c') + ".htm";   // one more column on each side
    const std::string longest = std::string(93, 'd') + ".htm";  // the longest name a copy allows
    const std::string page =
        "<a href=\"a.jpg\"><img alt=\"A\" src=\"k.jpg\"></a><a href=\"b.jpg\">B</a></html>";
    TempDir site;
    for (const std::string& name : {fills, spills, longest}) write_bytes(site / name, page);

    const Result result = run({{"*.htm"}, site.path()});

    EXPECT_EQ(result.output, expected::kBanner +                                           //
                                 "Datei: " + fills + "*##" + expected::stored(2, fills) +  //
                                 "Datei: " + spills + "*##\r\n" + expected::stored(2, spills) +
                                 "Datei: " + longest + "*##\r\n" + expected::stored(2, longest));
    EXPECT_EQ(
        read_bytes(site / ("!!" + longest)),
        expected::image_page({expected::image_block("a.jpg", "A"), expected::image_block("b.jpg")},
                             {"a.jpg", "b.jpg"}));
}

// Another interpreter, started as COMSPEC, writes its results into work files the run has made
// for them, private and its own, and starts with the umask 077: what it makes is never more
// readable than the run's own files, whatever umask the user has.
TEST(OtherInterpreter, WritesIntoPrivateWorkFilesTheRunMadeAndStartsWithUmask077) {
    TempDir site;
    TempDir records;
    write_bytes(site / "privat.htm", "<a href=\"a.jpg\">A</a><a href=\"b.jpg\">B</a></html>");
    fs::permissions(site / "privat.htm", fs::perms::owner_read | fs::perms::owner_write);
    const fs::path seen = records / "seen";
    const fs::path stand_in = records / "interpreter.sh";
    // Before the sort: the umask it was started with and the rights of the file it is to write.
    write_bytes(stand_in,
                "#!/bin/sh\ncase \"$2\" in\n  sort*) { umask; stat -c %a bildfang.lns; } >>'" +
                    seen.string() + "' ;;\nesac\nexec '" RECORD_INTERPRETER "' /C \"$2\"\n");
    fs::permissions(stand_in, fs::perms::owner_all);
    Environment environment = base_environment();
    environment["COMSPEC"] = stand_in.string();

    const Result result = run({{"*.htm"}, site.path(), environment});

    EXPECT_EQ(result.output,
              expected::kBanner + "Datei: privat.htm##" + expected::stored(2, "privat.htm"));
    EXPECT_EQ(read_bytes(seen), "0077\n600\n");
    for (const char* name : {"bildfang.lnk", "bildfang.lns"}) {
        struct stat info {};
        ASSERT_EQ(::lstat((site / name).c_str(), &info), 0) << name;
        EXPECT_EQ(info.st_mode & 07777, 0600u) << name;
    }
}

// A result that another interpreter wrote into a file of its own instead of the one the run made
// for it might be anyone's: the run ends with error 75 and reads nothing of it.
TEST(OtherInterpreter, ResultInAnotherFileThanTheOneMadeForItEndsTheRun) {
    TempDir site;
    TempDir records;
    write_bytes(site / "a.htm", "<a href=\"a.jpg\">A</a><a href=\"b.jpg\">B</a></html>");
    const fs::path stand_in = records / "interpreter.sh";
    write_bytes(
        stand_in,
        "#!/bin/sh\ncase \"$2\" in\n  dir*) rm -f bildfang.dir ;;\nesac\nexec '" RECORD_INTERPRETER
        "' /C \"$2\"\n");
    fs::permissions(stand_in, fs::perms::owner_all);
    Environment environment = base_environment();
    environment["COMSPEC"] = stand_in.string();

    const Result result = run({{"*.htm"}, site.path(), environment});

    EXPECT_EQ(mask_failure_places(result.output),
              expected::kBanner + expected::report(expected::kPathFileAccessError));
    EXPECT_EQ(read_bytes(site / "a.htm"), "<a href=\"a.jpg\">A</a><a href=\"b.jpg\">B</a></html>");
}

}  // namespace
}  // namespace bildfang::e2e
