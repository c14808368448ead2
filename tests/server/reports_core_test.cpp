// The reports' pieces on their own: the multipart reader fed at every cut,
// its limits, the names a client sends, and how a download names a file.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "class-server/core/multipart.h"
#include "class-server/core/reports.h"

namespace {

// Checks, in memory and without a server, the functions that take in an upload and name its file.
// The multipart tests push a body through a reader, which passes file parts to a recording sink
// and keeps plain fields itself; the sink's lists are then compared with what was sent. The other
// tests are mostly tables of an input and its expected answer, run through one pure call per row,
// with the row's input or label printed on failure. Nothing is shared between tests but constant
// text, so they can run in any order.
struct Recorded : MultipartReader::Files {
    std::vector<std::string> names;
    // Runs parallel to names: entry i holds the content of the file whose name is entry i.
    std::vector<std::string> bytes;
    bool Open(const std::string& field, const std::string& fileName) override
    {
        names.push_back(field + ":" + fileName);
        // An empty entry is added at once, so a file that never gets a byte still counts, and
        // Write has an entry to append to.
        bytes.emplace_back();
        // The sink accepts everything, so a failed Feed can only come from the reader's own
        // judgement of the body.
        return true;
    }
    bool Write(std::string_view more) override
    {
        // Appends to the file opened last. This needs an Open before the first Write, since back()
        // on an empty vector is undefined.
        bytes.back() += more;
        return true;
    }
    bool Close() override { return true; }
};

// The first file's content holds a near miss: its "\r\n--Xy" matches the first six bytes of the
// real delimiter "\r\n--XyZ" and then differs, so a reader that held those bytes back must hand
// them on as content. The last part has a lower-case header name, an unquoted field name, an empty
// file name and no content.
const std::string FORM = "--XyZ\r\n"
                         "Content-Disposition: form-data; name=\"csrf\"\r\n\r\n"
                         "token\r\n"
                         "--XyZ\r\n"
                         "Content-Disposition: form-data; name=\"file\"; filename=\"a b.pdf\"\r\n"
                         "Content-Type: application/pdf\r\n\r\n"
                         "%PDF-1\r\n--XyNot the end\r\n"
                         "--XyZ\r\n"
                         "content-disposition: form-data; name=file; filename=\"\"\r\n\r\n"
                         "\r\n"
                         "--XyZ--\r\n";

TEST(MultipartReader, ReadsTheSameWhereverThePiecesAreCut)
{
    // Here cut is the length of each piece, not one position: 1 feeds the form byte by byte, and
    // FORM.size() feeds it in a single call. Between them, delimiters and heads are split at many
    // different places.
    for (std::size_t cut = 1; cut <= FORM.size(); ++cut) {
        MultipartReader reader("XyZ", {});
        Recorded files;
        for (std::size_t at = 0; at < FORM.size(); at += cut) {
            // substr shortens the last piece by itself when fewer than cut bytes remain.
            ASSERT_TRUE(reader.Feed(std::string_view(FORM).substr(at, cut), files)) << "cut " << cut;
        }
        ASSERT_TRUE(reader.Done()) << "cut " << cut;
        EXPECT_EQ(reader.Fields().at("csrf"), "token") << "cut " << cut;
        // The csrf part has no filename, so it must not reach the sink, while the part with an
        // empty filename must: it is recorded as "file:" with nothing after the colon.
        ASSERT_EQ(files.names, (std::vector<std::string>{"file:a b.pdf", "file:"})) << "cut " << cut;
        EXPECT_EQ(files.bytes.front(), "%PDF-1\r\n--XyNot the end") << "cut " << cut;
        EXPECT_EQ(files.bytes.back(), "") << "cut " << cut;
    }
}

TEST(MultipartReader, RefusesWhatIsOverItsLimitsOrMalformed)
{
    struct Case {
        const char* what;
        std::string body;
        MultipartError error;
    };
    const std::string part = "--XyZ\r\nContent-Disposition: form-data; name=\"f\"; filename=\"x\"\r\n\r\n";
    // Some bodies stop early on purpose. The overlong head never ends and the one with two
    // dispositions has no closing delimiter, so the expected error has to come from the head
    // itself. The length cases go just one past their limit: 101 bytes for a file, 51 for a field,
    // a third part where two are allowed.
    const std::vector<Case> cases = {
        {"a file over its limit", part + std::string(101, 'x') + "\r\n--XyZ--", MultipartError::FileTooLarge},
        {"a field over its limit",
         "--XyZ\r\nContent-Disposition: form-data; name=\"t\"\r\n\r\n" + std::string(51, 'x') + "\r\n--XyZ--",
         MultipartError::FieldTooLarge},
        {"too many parts", part + "a\r\n" + part + "b\r\n" + part + "c\r\n--XyZ--",
         MultipartError::TooManyParts},
        {"a head over its limit", "--XyZ\r\nContent-Disposition: form-data; name=\"" + std::string(200, 'n'),
         MultipartError::Malformed},
        {"no name", "--XyZ\r\nContent-Disposition: form-data\r\n\r\nx\r\n--XyZ--", MultipartError::Malformed},
        {"not form-data", "--XyZ\r\nContent-Disposition: attachment; name=a\r\n\r\nx\r\n--XyZ--",
         MultipartError::Malformed},
        {"a bare line feed in a head",
         "--XyZ\r\nContent-Disposition: form-data; name=a\nX: y\r\n\r\nx\r\n--XyZ--",
         MultipartError::Malformed},
        {"two dispositions",
         "--XyZ\r\nContent-Disposition: form-data; name=a\r\nContent-Disposition: form-data; name=b\r\n\r\n",
         MultipartError::Malformed},
        {"no parts", "--XyZ--", MultipartError::Malformed},
        {"garbage after a delimiter", "--XyZ\r\nContent-Disposition: form-data; name=a\r\n\r\nx\r\n--XyZ!!",
         MultipartError::Malformed},
        {"a long preamble", std::string(300, 'p'), MultipartError::Malformed},
    };
    for (const Case& c : cases) {
        // Small limits keep the bodies short: 2 parts, 128 bytes of head, 50 bytes of field, 100
        // bytes of file. A reader that has failed is not reused; each case gets a fresh one.
        MultipartReader reader("XyZ", {2, 128, 50, 100});
        Recorded files;
        // The result is not looked at because Error() says more: it tells which rule was broken,
        // not only that one was.
        reader.Feed(c.body, files);
        EXPECT_EQ(reader.Error(), c.error) << c.what;
        EXPECT_FALSE(reader.Done()) << c.what;
    }
}

TEST(MultipartReader, TakesOnlyAFormsBoundary)
{
    EXPECT_EQ(BoundaryOf("multipart/form-data; boundary=----WebKitFormBoundaryA1b2"),
              "----WebKitFormBoundaryA1b2");
    // The media type is matched in any case, a parameter before the boundary is passed over, and
    // the quotes are taken off while the space inside them stays.
    EXPECT_EQ(BoundaryOf("Multipart/Form-Data; charset=utf-8; boundary=\"a b\""), "a b");
    EXPECT_EQ(BoundaryOf("multipart/mixed; boundary=abc"), std::nullopt);
    EXPECT_EQ(BoundaryOf("multipart/form-data"), std::nullopt);
    EXPECT_EQ(BoundaryOf("multipart/form-data; boundary="), std::nullopt);
    // 70 characters is the longest boundary MIME allows, so 71 is one too many.
    EXPECT_EQ(BoundaryOf("multipart/form-data; boundary=" + std::string(71, 'a')), std::nullopt);
    EXPECT_EQ(BoundaryOf("multipart/form-data; boundary=a\r\nb"), std::nullopt);
}

TEST(ReportFiles, NamesAreCleanedForDisplay)
{
    // Controls, invisible marks and bytes that are not UTF-8 are dropped, while each forbidden
    // printable character becomes one underscore. The control case is split into two literals
    // because a "c" straight after \x7F would be read as another hex digit. In the last row 100
    // x's leave 20 of the 120 bytes, room for ten two-byte letters.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"отчёт.pdf", "отчёт.pdf"},
        {"C:\\Users\\ivan\\report.docx", "report.docx"},
        {"../../etc/passwd", "passwd"},
        {"\u202Efdp.exe", "fdp.exe"},
        {"a\tb\x7F"
         "c\x01.txt",
         "abc.txt"},
        {"\xFF\xFEname.md", "name.md"},
        {"..", "report"},
        {".hidden", "hidden"},
        {"trailing. ", "trailing"},
        {std::string(200, 'x'), std::string(120, 'x')},
        {"a:b?<c>|\"d\"*.pdf", "a_b__c___d__.pdf"},
        {"CON.pdf", "_CON.pdf"},
        {"nul", "_nul"},
        {"Com1 .tar.gz", "_Com1 .tar.gz"},
        {"lpt9.", "_lpt9"},
        {"CONTRACT.pdf", "CONTRACT.pdf"},
        {"com10.txt", "com10.txt"},
        {std::string(100, 'x') + "ёёёёёёёёёёёё", std::string(100, 'x') + "ёёёёёёёёёё"},
    };
    for (const auto& [sent, shown] : cases) {
        EXPECT_EQ(WindowsName(sent), shown) << sent;
    }
}

// Names a student of a security course would send, and the name each file
// is kept and offered under: its type's extension, never one Windows runs,
// no device, cut before it is made safe, the extension kept through the cut.
TEST(ReportFiles, AKeptNameEndsInItsTypesExtensionAndIsOneWindowsTakes)
{
    // "AUX" and 117 spaces make exactly 120 bytes, so the cut drops the "x" behind them. Only then
    // does the name turn out to be a device, which is why the device check has to follow the cut.
    const std::string spaces(117, ' ');
    // A loop, because the string constructor repeats a single char and this letter takes two bytes
    // in UTF-8.
    const auto yo = [](int count) {
        std::string letters;
        for (int i = 0; i < count; ++i) {
            letters += "ё";
        }
        return letters;
    };
    // Under the limit of 120 bytes ".pdf" leaves 116, which is 58 of these letters. With an "x" in
    // front only 57 fit (115 bytes, as a 58th would make 117), and ".jpeg" leaves 115, again 57
    // letters.
    const std::string cyrillic = yo(70);  // 140 bytes
    struct Case {
        std::string sent;
        // Given apart from the name, and it wins over it: "report.exe" passed as Pdf is kept as
        // "report.exe.pdf".
        ReportType type;
        std::string kept;
    };
    // An extension that already fits the type stays as spelled, in any case; another one is kept
    // as part of the stem and the type's own is added. A leading dot goes first, so ".pdf" becomes
    // "pdf" and then "pdf.pdf".
    const std::vector<Case> cases = {
        {"run.js", ReportType::Text, "run.js.txt"},
        {"run.bat", ReportType::Text, "run.bat.txt"},
        {"app.hta", ReportType::Text, "app.hta.txt"},
        {"link.url", ReportType::Text, "link.url.txt"},
        {"page.html", ReportType::Text, "page.html.txt"},
        {"pic.svg", ReportType::Text, "pic.svg.txt"},
        {"notes.md", ReportType::Text, "notes.md.txt"},
        {"notes", ReportType::Text, "notes.txt"},
        {"notes.TXT", ReportType::Text, "notes.TXT"},
        {"report.pdf", ReportType::Pdf, "report.pdf"},
        {"report.Pdf", ReportType::Pdf, "report.Pdf"},
        {"report.exe", ReportType::Pdf, "report.exe.pdf"},
        {"\u202Efdp.exe", ReportType::Pdf, "fdp.exe.pdf"},
        {"macro.docm", ReportType::Docx, "macro.docm.docx"},
        {"отчёт.odt", ReportType::Odt, "отчёт.odt"},
        {"отчёт.docx", ReportType::Odt, "отчёт.docx.odt"},
        {"screen.png", ReportType::Png, "screen.png"},
        {"photo.JPEG", ReportType::Jpeg, "photo.JPEG"},
        {"photo.jpg", ReportType::Jpeg, "photo.jpg"},
        {"photo.png", ReportType::Jpeg, "photo.png.jpg"},
        {"", ReportType::Pdf, "report.pdf"},
        {"...", ReportType::Text, "report.txt"},
        {".pdf", ReportType::Pdf, "pdf.pdf"},
        {"..\\..\\x.pdf ", ReportType::Pdf, "x.pdf"},
        {"a:b?.js", ReportType::Text, "a_b_.js.txt"},
        // Devices, in any case, with any extension, superscript digits too.
        {"CON.pdf", ReportType::Pdf, "_CON.pdf"},
        {"con", ReportType::Text, "_con.txt"},
        {"Aux.tar.pdf", ReportType::Pdf, "_Aux.tar.pdf"},
        {"COM¹.pdf", ReportType::Pdf, "_COM¹.pdf"},
        {"com².pdf", ReportType::Pdf, "_com².pdf"},
        {"COM³.txt", ReportType::Text, "_COM³.txt"},
        {"LPT¹.txt", ReportType::Text, "_LPT¹.txt"},
        {"LPT².txt", ReportType::Text, "_LPT².txt"},
        {"lpt³", ReportType::Text, "_lpt³.txt"},
        {"COM0.pdf", ReportType::Pdf, "_COM0.pdf"},
        {"LPT0.txt", ReportType::Text, "_LPT0.txt"},
        {"COM9.png", ReportType::Png, "_COM9.png"},
        {"CONIN$.txt", ReportType::Text, "_CONIN$.txt"},
        {"conout$.pdf", ReportType::Pdf, "_conout$.pdf"},
        {"COM10.pdf", ReportType::Pdf, "COM10.pdf"},
        {"COM¹¹.pdf", ReportType::Pdf, "COM¹¹.pdf"},
        {"CONIN.txt", ReportType::Text, "CONIN.txt"},
        {"console.txt", ReportType::Text, "console.txt"},
        // Windows drops the dots and spaces that end a stem: AUX   .pdf is AUX.pdf.
        {"AUX   .pdf", ReportType::Pdf, "_AUX.pdf"},
        {"nul. . .pdf", ReportType::Pdf, "_nul.pdf"},
        {"a . .pdf", ReportType::Pdf, "a.pdf"},
        // Cut first, made safe after: what the cut leaves is a device, or ends in spaces.
        {"AUX" + spaces + "x.pdf", ReportType::Pdf, "_AUX.pdf"},
        {"AUX" + spaces + "x.pdf", ReportType::Text, "_AUX.txt"},
        {std::string(110, 'a') + " . . . . tail.pdf", ReportType::Pdf, std::string(110, 'a') + ".pdf"},
        {std::string(300, 'n') + ".pdf", ReportType::Pdf, std::string(116, 'n') + ".pdf"},
        {std::string(300, 'n'), ReportType::Jpeg, std::string(116, 'n') + ".jpg"},
        // The extension survives the cut, on a whole character.
        {cyrillic + ".pdf", ReportType::Pdf, yo(58) + ".pdf"},
        {"x" + cyrillic + ".pdf", ReportType::Pdf, "x" + yo(57) + ".pdf"},
        {cyrillic + ".jpeg", ReportType::Jpeg, yo(57) + ".jpeg"},
        // One name, one spelling: the composed form (NFC).
        {"e\u0301.pdf", ReportType::Pdf, "\u00E9.pdf"},
        {"\u0418\u0306.txt", ReportType::Text, "\u0419.txt"},
    };
    for (const Case& c : cases) {
        const std::string kept = ReportFileName(c.sent, c.type);
        EXPECT_EQ(kept, c.kept) << "sent \"" << c.sent << "\" as " << ReportTypeName(c.type);
        // size() counts bytes, not letters, so a Cyrillic name reaches the limit with about half
        // as many characters.
        EXPECT_LE(kept.size(), 120U) << c.sent;
        // Cleaning must settle in one pass: a second one may not add another underscore to
        // "_CON.pdf" or another extension to "run.js.txt".
        EXPECT_EQ(ReportFileName(kept, c.type), kept) << "cleaned again: " << c.sent;
    }
}

TEST(ReportFiles, NamesThatWindowsOrMacOsTakeForOneHaveOneKey)
{
    // The names in a group differ by case, by composed or decomposed accents, or by both. "Straße"
    // and "STRASSE" need full case folding, where one letter becomes two, and the last group shows
    // that a path with a slash can be a key too.
    const std::vector<std::vector<std::string>> same = {
        {"É.pdf", "é.pdf", "e\u0301.pdf", "E\u0301.PDF"},
        {"Ї.pdf", "ї.pdf", "\u0406\u0308.pdf"},
        {"ЁЛКА.txt", "ёлка.txt"},
        {"ΣΟΦΊΑ.txt", "σοφία.txt"},
        {"Straße.txt", "STRASSE.txt"},
        {"01 Иванов/прежние", "01 ИВАНОВ/Прежние"},
    };
    for (const auto& names : same) {
        for (const std::string& name : names) {
            EXPECT_EQ(NameKey(name), NameKey(names.front())) << name << " and " << names.front();
        }
    }
    // Folding may join spellings of one letter but must not strip its marks, or two different
    // files would be taken for one.
    EXPECT_NE(NameKey("é.pdf"), NameKey("e.pdf"));
    EXPECT_NE(NameKey("ї.pdf"), NameKey("і.pdf"));
    EXPECT_NE(NameKey("ё.txt"), NameKey("е.txt"));
}

// A zip's end record as its directory would claim: `entries`, in `bytes`.
std::string EndRecord(std::uint32_t entries, std::uint32_t bytes)
{
    // Four bytes of signature and 18 of zeros make 22, the size of an end record without a
    // comment. Fields not set below stay zero, the comment's length among them.
    std::string record = std::string("PK\5\6", 4) + std::string(18, '\0');
    for (std::size_t i = 0; i < 2; ++i) {
        // The count is stored twice, for this disk and for the whole archive, low byte first:
        // 60000 is 0xEA60, written as 0x60 and then 0xEA. Only two bytes are written, so a count
        // above 65535 would lose its upper part.
        record[8 + i] = static_cast<char>((entries >> (8 * i)) & 0xFFU);
        record[10 + i] = static_cast<char>((entries >> (8 * i)) & 0xFFU);
    }
    for (std::size_t i = 0; i < 4; ++i) {
        // The directory's size takes four bytes from offset 12, also low byte first.
        record[12 + i] = static_cast<char>((bytes >> (8 * i)) & 0xFFU);
    }
    return record;
}

// A document's directory is bounded before any library reads it: each end
// record the tail holds counts, where a library may choose any.
TEST(ReportFiles, ADocumentsDirectoryIsBoundedByItsEndRecord)
{
    const std::string data(1000, 'd');
    const std::string zip64 = std::string("PK\6\7", 4) + std::string(16, '\0');
    struct Case {
        const char* what;
        std::string tail;
        bool bounded;
    };
    // All ones in both fields is how a zip says that the real numbers are in its zip64 records, so
    // they count as out of bounds. In the comment case the large record loses its last two bytes
    // and gets 0x16 instead, a comment of 22 bytes, which is the small record after it. A tail cut
    // to 21 bytes is one short of a record and is treated as having none.
    const std::vector<Case> cases = {
        {"a document of 30 entries", data + EndRecord(30, 2400), true},
        {"at the bound", data + EndRecord(MAX_DOCUMENT_ENTRIES, MAX_DOCUMENT_DIRECTORY_BYTES), true},
        {"an entry more", data + EndRecord(MAX_DOCUMENT_ENTRIES + 1, 2400), false},
        {"225,000 entries, as zip64 counts them", data + EndRecord(0xFFFF, 0xFFFFFFFF), false},
        {"a directory too large", data + EndRecord(30, MAX_DOCUMENT_DIRECTORY_BYTES + 1), false},
        {"a zip64 locator before the record", data + zip64 + EndRecord(30, 2400), false},
        {"a small record in the comment of a large one",
         data + EndRecord(60000, 2400).substr(0, 20) + std::string("\x16\0", 2) + EndRecord(30, 2400), false},
        {"no end record (no zip to open)", data, true},
        {"a record cut short", data + EndRecord(30, 2400).substr(0, 21), true},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ZipDirectoryIsBounded(c.tail), c.bounded) << c.what;
    }
}

TEST(ReportFiles, AMacroEnabledDocumentIsToldByItsParts)
{
    for (const char* part : {"word/vbaProject.bin", "WORD/VBAPROJECT.BIN", "xl/vbaProject.bin",
                             "Basic/Standard/Module1.xml", "basic/script-lc.xml", "Scripts/python/run.py"}) {
        EXPECT_TRUE(IsMacroPart(part)) << part;
    }
    // Near misses: a "basic" folder counts only at the top of the archive, and vbaProject.bin only
    // as the whole file name, not with ".png" after it.
    for (const char* part : {"word/document.xml", "[Content_Types].xml", "Pictures/basic/a.png",
                             "content.xml", "word/media/vbaProject.bin.png"}) {
        EXPECT_FALSE(IsMacroPart(part)) << part;
    }
    EXPECT_TRUE(NamesMacros(R"(<Override PartName="/word/document.xml" )"
                            R"(ContentType="application/vnd.ms-word.document.macroEnabled.main+xml"/>)"));
    EXPECT_TRUE(NamesMacros("application/vnd.ms-word.template.MACROENABLEDTemplate.main+xml"));
    EXPECT_FALSE(NamesMacros(R"(<Override PartName="/word/document.xml" ContentType="application/)"
                             R"(vnd.openxmlformats-officedocument.wordprocessingml.document.main+xml"/>)"));
}

TEST(ReportFiles, ADownloadIsAnAttachmentNamedByRfc6266)
{
    // The five Cyrillic letters are ten bytes in UTF-8, hence ten underscores in the plain name;
    // the second form carries the same bytes percent-encoded.
    EXPECT_EQ(
        AttachmentOf("отчёт 1.pdf"),
        "attachment; filename=\"__________ 1.pdf\"; filename*=UTF-8''%D0%BE%D1%82%D1%87%D1%91%D1%82%201.pdf");
    // A quote, semicolon or percent sign could upset a parser of the plain name and is replaced
    // there. The apostrophe and the star may stay in it, but are encoded in the extended form,
    // where an apostrophe separates the character set from the name.
    EXPECT_EQ(AttachmentOf("a\"b;c%d'e*.txt"),
              "attachment; filename=\"a_b_c_d'e*.txt\"; filename*=UTF-8''a%22b%3Bc%25d%27e%2A.txt");
}

TEST(ReportFiles, TypesAreKnownByTheirFirstBytes)
{
    EXPECT_EQ(SignatureOf("%PDF-1.7"), Signature::Pdf);
    EXPECT_EQ(SignatureOf(std::string("PK\3\4", 4)), Signature::Zip);
    EXPECT_EQ(SignatureOf("\x89PNG\r\n\x1a\n"), Signature::Png);
    EXPECT_EQ(SignatureOf("\xFF\xD8\xFF\xE0"), Signature::Jpeg);
    EXPECT_EQ(SignatureOf("MZ\x90"), Signature::None);
    // Input shorter than a signature is no match, even when each byte so far agrees.
    EXPECT_EQ(SignatureOf("%PD"), Signature::None);
    // Spaces and case are ignored, and TXT and md are both Text, which is listed once.
    EXPECT_EQ(ReportTypesOf("pdf, TXT,md"), (std::vector<ReportType>{ReportType::Pdf, ReportType::Text}));
    // One unknown type makes the whole list invalid; it is not skipped.
    EXPECT_EQ(ReportTypesOf("pdf,exe"), std::nullopt);
    EXPECT_EQ(ReportTypesOf(""), std::nullopt);
}

}  // namespace
