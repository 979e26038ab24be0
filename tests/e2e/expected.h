// The texts bildfang is documented to write, typed out here independently of the program's own
// constants, so that a changed byte in the program shows as a failed comparison.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace bildfang::e2e::expected {

// What clearing the screen writes when standard output is a terminal.
inline const std::string kClearScreen = "\x1b[H\x1b[2J";

inline const std::string kBanner =
    "BILDFANG - Images listen.\r\n"
    "(C) Die Entwickler von bildfang, Version 1.11 vom 10. April 2007\r\n"
    "Siehe auch https://bildfang.example/\r\n";

inline const std::string kUsage =
    "\r\n"
    "Syntax: bildfang [noopen] Dateiname (Qualifier erlaubt).\r\n"
    "noopen (ohne eckige Klammern) - Bilderfenster wird nicht neu geoeffnet.\r\n"
    "--html5 (an beliebiger Stelle) - Links werden wie im Browser gelesen.\r\n"
    "--dry-run, -n (an beliebiger Stelle) - zeigt, was geschaehe; schreibt nichts.\r\n"
    "--recursive, -r (an beliebiger Stelle) - auch alle Ordner darunter.\r\n";

inline const std::string kOptionLine = "Option \"noopen\" gewaehlt.\r\n";

inline const std::string kNoImageLinks = "Keine Bilderlinks vorhanden!\r\n";
inline const std::string kOneImageLink = "Nur ein Bildlink vorhanden!\r\n";
inline const std::string kUnreadable = "Datei nicht lesbar - uebersprungen!\r\n";

// Failure messages in code page 850.
inline const std::string kIllegalCall = "Unzul\x84ssiger Funktionsaufruf";
inline const std::string kIndexOutOfRange =
    "Index au\xE1"
    "erhalb des Bereichs";
inline const std::string kFileNotFound = "Datei nicht gefunden";
inline const std::string kPathFileAccessError = "Pfad-/Datei-Zugriffsfehler";
inline const std::string kBroken = "*Unterbrochen*";
inline const std::string kKeyPrompt =
    "\r\nBeliebige Taste zum Fortsetzen dr\x81"
    "cken";

// The report of a failure, with its place masked (mask_failure_places).
inline std::string report(std::string_view message) {
    return "\r\n" + std::string(message) +
           " in Zeile Keine Zeilennummer in Modul BILDFANG an Adresse XXXX:XXXX\r\n";
}

// The result message that ends the console line of a published page.
inline std::string stored(int count, std::string_view page) {
    return std::to_string(count) + " Bilderlinks in !!" + std::string(page) + " abgespeichert.\r\n";
}

// The footer line, its CR LF included, that replaces the closing tag of an annotated page.
inline std::string footer(int count, std::string_view page, bool no_open = false) {
    std::string line = "<br><small>Alle " + std::to_string(count) +
                       " Bilderlinks in Originalgr&ouml;&szlig;e finden Sie <a href=\"!!" +
                       std::string(page) + "\"";
    if (!no_open) line += " target=\"_blank\"";
    line +=
        ">hier</a> (dauert!), hergestellt mit <a href=\"https://bildfang.example/\" "
        "target=\"_blank\">BILDFANG</a> 1.11</small></html>\r\n";
    return line;
}

// One image block; an empty caption gives the block without its caption row.
inline std::string image_block(std::string_view link, std::string_view caption = "") {
    std::string block = "<table border=2>";
    if (!caption.empty())
        block +=
            "<tr><td align=center><big><b>" + std::string(caption) + "</b></big></td></tr>\r\n";
    block += "<tr><td align=center><img src=\"" + std::string(link) + "\"></td></tr>\r\n";
    block += "<tr><td align=center><small>Link \"" + std::string(link) + "\"</small></td>\r\n";
    block += "</tr></table><br><br>\r\n";
    return block;
}

inline std::string anchor(std::string_view line) {
    return "<a href=\"" + std::string(line) + "\">" + std::string(line) + "</a><br>\r\n";
}

// A whole image page from its blocks and the lines of its link list section.
inline std::string image_page(const std::vector<std::string>& blocks,
                              const std::vector<std::string>& listed) {
    std::string page = "<html>\r\n";
    for (const std::string& block : blocks) page += block;
    page += "<br>\r\n<p>Folgende Links wurden insgesamt gefunden:</p>\r\n";
    for (const std::string& line : listed) page += anchor(line);
    page += "</html>\r\n";
    return page;
}

}  // namespace bildfang::e2e::expected
