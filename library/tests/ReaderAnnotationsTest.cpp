/*
 * Checks how reader annotations are turned into JSON and back, which field values are accepted,
 * and how lists for books outside the library are kept in one JSON file per book key. The record
 * tests go through the parse and write functions directly, while the store tests put files into a
 * temporary folder, read them through the store and then save again. Reading is lenient and can
 * return fewer records than the file holds. The next save therefore has to keep the old file
 * whenever something was lost, and the store tests count folder entries to prove it.
 */
#include "library/ReaderAnnotations.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "ReadingFixture.h"

using namespace library;
using namespace library::test;
using platform::Json;

namespace {

// The defaults make a record that the store accepts, so a test passes only the field it wants to
// break. The remaining fields are fixed, which lets the written JSON be compared as exact text.
ReaderAnnotation record(int64_t id, std::optional<std::string> cfi = "epubcfi(/6/4!/2)", std::string excerpt = "text",
    std::string note = "")
{
    return ReaderAnnotation { id, std::move(cfi), std::move(excerpt), "before", "after", AnnotationColor::sage, std::move(note),
        "One", AnnotationSource::reader, "2024-05-01T10:00:00.000Z", "2024-05-01T10:00:00.000Z" };
}

std::vector<std::filesystem::path> folder_entries(const std::filesystem::path& dir)
{
    std::vector<std::filesystem::path> out;
    for (const auto& e : std::filesystem::directory_iterator(dir))
        out.push_back(e.path().filename());
    // Directory iteration has no defined order, so sorting keeps results the same from run to run.
    std::sort(out.begin(), out.end());
    return out;
}

} // namespace

TEST(ReaderAnnotationRecord, WrittenForm)
{
    EXPECT_EQ(write_reader_annotation_list({}), "[]");
    // Compares the whole text, so key order counts as well as values. An absent cfi leaves its key
    // out entirely instead of writing null, while an empty note is still written.
    EXPECT_EQ(platform::json_write(write_reader_annotation(record(3, std::nullopt))),
        "{\"id\":3,\"textExcerpt\":\"text\",\"contextBefore\":\"before\",\"contextAfter\":\"after\",\"color\":\"sage\",\"note\":\"\","
        "\"chapter\":\"One\",\"source\":\"reader\",\"createdAt\":\"2024-05-01T10:00:00.000Z\",\"updatedAt\":\"2024-05-01T10:00:00.000Z\"}");
    auto back = read_reader_annotation(Json::parse(platform::json_write(write_reader_annotation(record(3, std::nullopt)))));
    ASSERT_TRUE(back);
    EXPECT_EQ(back.value(), record(3, std::nullopt));
}

TEST(ReaderAnnotationRecord, Arguments)
{
    auto only = read_new_reader_annotation(Json::parse(R"({"textExcerpt":"t"})"));
    ASSERT_TRUE(only);
    EXPECT_EQ(only.value().color, AnnotationColor::amber);
    EXPECT_EQ(only.value().note, "");
    EXPECT_FALSE(only.value().cfi);
    struct Case {
        const char* json;
        const char* error_part;
    };
    // Color names are case sensitive, and a null note is refused for a new annotation although a
    // missing one becomes empty text.
    const Case refused[] = {
        { R"({"note":"n"})", "missing field `textExcerpt`" },
        { R"({"textExcerpt":"t","color":"Rose"})", "unknown variant `Rose`, expected one of `amber`, `sage`, `slate`, `rose`" },
        { R"({"textExcerpt":"t","color":"violet"})", "`violet`" },
        { R"({"textExcerpt":"t","note":null})", "`note`" },
        { R"({"textExcerpt":5})", "`textExcerpt`" },
    };
    for (const auto& c : refused) {
        auto r = read_new_reader_annotation(Json::parse(c.json));
        ASSERT_FALSE(r) << c.json;
        EXPECT_NE(r.error().find(c.error_part), std::string::npos) << r.error();
    }
    // In a patch, unlike in a new annotation, a null note is accepted and reads the same as a
    // field that was not sent.
    auto patch = read_reader_annotation_patch(Json::parse(R"({"note":null})"));
    ASSERT_TRUE(patch);
    EXPECT_FALSE(patch.value().note);
    EXPECT_FALSE(patch.value().color);
    EXPECT_EQ(parse_annotation_source("pocketbook").value(), AnnotationSource::pocketbook);
}

TEST(ReaderAnnotationRecord, ReaderCfi)
{
    EXPECT_TRUE(is_valid_reader_cfi("epubcfi()"));
    EXPECT_FALSE(is_valid_reader_cfi("/6/4!/2"));
    EXPECT_FALSE(is_valid_reader_cfi("epubcfi(/6/4"));
    EXPECT_FALSE(is_valid_reader_cfi("epubcfi(/6\x01)"));
    // The wrapper "epubcfi(" and ")" takes 9 characters, so 2039 more give 2048, the longest
    // accepted length. One more character is refused.
    EXPECT_TRUE(is_valid_reader_cfi("epubcfi(" + std::string(2039, '1') + ")"));
    EXPECT_FALSE(is_valid_reader_cfi("epubcfi(" + std::string(2040, '1') + ")"));
}

TEST(OutsideStore, RoundTripAndFiltering)
{
    TempDir dir;
    const std::string key = outside_book_key("/home/u/Books/book.epub");
    EXPECT_EQ(key.size(), 64u);
    EXPECT_EQ(key, outside_book_key("/home/u/Books/book.epub"));
    EXPECT_TRUE(read_outside_annotations(dir.path(), key).empty());

    // The second record has neither cfi nor excerpt; its note alone is enough for it to survive
    // reading.
    std::vector<ReaderAnnotation> list { record(1), record(2, std::nullopt, "", "note only") };
    must(write_outside_annotations(dir.path(), key, list));
    EXPECT_EQ(read_outside_annotations(dir.path(), key), list);

    // Saving an empty list leaves a file holding "[]" and does not delete it.
    must(write_outside_annotations(dir.path(), key, {}));
    EXPECT_EQ(read_file(outside_annotations_path(dir.path(), key)), "[]");
}

TEST(OutsideStore, InvalidRecordsAreDroppedAndTheFileKeptAside)
{
    TempDir dir;
    const std::string key(64, 'a');
    // One record per reason for dropping: id 0, a cfi without the epubcfi wrapper, a cfi without
    // its closing bracket, and a record with no cfi, excerpt or note. Only id 8 meets the rules.
    std::vector<ReaderAnnotation> stored { record(0), record(5, "/6/4"), record(6, "epubcfi(/6"), record(7, std::nullopt, "", ""),
        record(8) };
    write_file(outside_annotations_path(dir.path(), key), write_reader_annotation_list(stored));
    auto kept = read_outside_annotations(dir.path(), key);
    ASSERT_EQ(kept.size(), 1u);
    EXPECT_EQ(kept[0].id, 8);

    // Saving over a file that did not read back whole moves it aside first.
    const std::string original = read_file(outside_annotations_path(dir.path(), key));
    must(write_outside_annotations(dir.path(), key, kept));
    auto entries = folder_entries(dir / "reader-annotations");
    ASSERT_EQ(entries.size(), 2u);
    // The folder holds the new main file and the one set aside, so whichever name is not the key
    // plus ".json" is the copy.
    std::filesystem::path aside = entries[0] == key + ".json" ? entries[1] : entries[0];
    EXPECT_EQ(aside.string().rfind(key + ".unreadable-", 0), 0u);
    EXPECT_EQ(read_file(dir / "reader-annotations" / aside.string()), original);
    // The file is whole now: the next save replaces it in place.
    must(write_outside_annotations(dir.path(), key, kept));
    EXPECT_EQ(folder_entries(dir / "reader-annotations").size(), 2u);
}

TEST(OutsideStore, UnparsableFilesReadEmptyAndSurviveTheNextSave)
{
    TempDir dir;
    const std::string key(64, 'b');
    Json one = Json::parse(platform::json_write(write_reader_annotation(record(1))));
    Json no_updated = one;
    no_updated.erase("updatedAt");
    // These differ from records with bad values, which are dropped one by one. Here a missing
    // updatedAt or the unknown color "Sage" makes the whole list read as empty, even though a good
    // record stands beside it.
    const std::string cases[] = {
        "not json",
        "{\"id\":1}",
        "[" + no_updated.dump() + "," + one.dump() + "]",
        "[" + one.dump() + "] trailing",
        "[" + one.dump() + "," + one.dump().replace(one.dump().find("sage"), 4, "Sage") + "]",
    };
    for (const auto& text : cases) {
        // Starting each case without the folder means the two entries counted below come from this
        // case alone: the new file and the old one set aside.
        std::filesystem::remove_all(dir / "reader-annotations");
        write_file(outside_annotations_path(dir.path(), key), text);
        EXPECT_TRUE(read_outside_annotations(dir.path(), key).empty()) << text;
        must(write_outside_annotations(dir.path(), key, { record(9) }));
        EXPECT_EQ(folder_entries(dir / "reader-annotations").size(), 2u) << text;
    }
    std::filesystem::remove_all(dir / "reader-annotations");
    std::string big = "[";
    // 6000 valid records go in and 5000 come back, so reading caps the list instead of refusing
    // the file.
    for (int i = 1; i <= 6000; ++i)
        big += (i > 1 ? "," : "") + platform::json_write(write_reader_annotation(record(i)));
    write_file(outside_annotations_path(dir.path(), key), big + "]");
    EXPECT_EQ(read_outside_annotations(dir.path(), key).size(), 5000u);
}

TEST(ReaderAnnotationRecord, FromLibraryRecords)
{
    Annotation a;
    a.id = 4;
    a.book_id = 9;
    a.file_id = 2;
    a.external_key = "k";
    a.text_excerpt = "t";
    a.source = AnnotationSource::kindle;
    // A library record with no cfi still converts, and its id and source carry over unchanged.
    auto r = to_reader_annotations({ a });
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(r[0].id, 4);
    EXPECT_EQ(r[0].source, AnnotationSource::kindle);
    EXPECT_FALSE(r[0].cfi);
}
