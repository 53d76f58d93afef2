/*
 * Defines the plain data that makes up the report and declares the function that writes it out.
 * ReadingStatsReport holds one member per section, and report_json reads them all in one go. Every
 * number starts at zero and every list or optional starts empty, except for the colour counts, so
 * a section that was never filled can still be written.
 */
#pragma once
// The reading statistics report as the front end receives it: one JSON
// object with camelCase keys; an absent optional value leaves its key out.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "library/StatsAggregation.h"
#include "platform/Json.h"

namespace library {

struct StatsSummary {
    uint32_t total_books = 0, finished_count = 0, reading_count = 0, pages_read = 0, shelf_pages = 0, reading_days = 0,
             highlights_count = 0, sync_count = 0, sent_books = 0, listen_seconds = 0;
    // Absent means there was no winner to name, which differs from the counts above, where 0 is a
    // real value.
    std::optional<std::string> top_narrator, top_device;
    std::optional<uint32_t> favorite_weekday, peak_month; // 0 Monday; 1 January
};

struct DeskBook {
    int64_t id = 0;
    std::string title;
    std::vector<std::string> authors;
    std::optional<std::string> cover;
    bool cover_crop = false;
    double progress = 0;
    // DeskRow has the same default, so a row whose origin was never set also ends up as "here".
    std::string origin = "here";
    std::optional<std::string> origin_name, last_read_at;
    uint32_t pages = 0;
};

struct FinishedBook {
    int64_t id = 0;
    std::string title;
    std::vector<std::string> authors;
    std::optional<std::string> cover;
    bool cover_crop = false;
    std::optional<std::string> started_at, finished_at;
    uint32_t pages = 0;
    std::optional<std::string> published;
    // Present only when both dates could be read and the finish does not precede the start.
    std::optional<uint32_t> days_read;
    std::string origin = "here";
    std::optional<std::string> origin_name;
};

// Holds copies of a finished book's values, so a card stays valid after the list it was picked
// from is gone.
struct BookCard {
    int64_t id = 0;
    std::string title;
    std::vector<std::string> authors;
    std::optional<std::string> cover;
    bool cover_crop = false;
    uint32_t pages = 0;
    std::optional<uint32_t> days_read, published_year;
    std::optional<std::string> finished_at;
};

struct SpineBook {
    int64_t id = 0;
    std::string title;
    std::vector<std::string> authors;
    uint32_t pages = 0;
    std::string format;
    std::optional<std::string> cover;
};

struct PortraitEntry {
    std::string key, label;
    uint32_t count = 0;
    std::optional<int64_t> id;
};

struct Portrait {
    std::vector<PortraitEntry> by_tag, by_format, by_device, by_status, by_language;
};

struct HighlightSample {
    std::string color, text;
    int64_t book_id = 0;
    std::string book_title;
    std::vector<std::string> authors;
    std::string source, created_at;
};

struct Highlights {
    uint32_t total = 0;
    // An empty map yields one zero entry per annotation colour, so even an unfilled report lists
    // all the colours.
    std::vector<ColourCount> by_color = colour_counts({});
    std::vector<HighlightSample> samples;
};

struct TopAuthor {
    // finished_superlatives always sets it; other code may leave it empty, and the key is then
    // left out.
    std::optional<int64_t> id;
    std::string name;
    uint32_t book_count = 0, pages = 0;
};

struct Unwrapped {
    // These stay empty when no finished book has the page count, reading days or publication year
    // that the choice needs.
    std::optional<BookCard> thickest, fastest;
    std::optional<TopAuthor> top_author;
    std::optional<BookCard> oldest_published, newest_published;
    uint32_t sync_count = 0, sent_books = 0;
    std::vector<std::string> sync_devices;
    uint32_t listen_seconds = 0;
    std::optional<std::string> top_narrator;
};

struct ReadingStatsReport {
    std::vector<uint32_t> years;
    StatsSummary summary;
    std::vector<DeskBook> on_desk;
    std::vector<FinishedBook> finished;
    std::vector<CalendarDay> calendar;
    Portrait portrait;
    Highlights highlights;
    Unwrapped unwrapped;
    std::vector<SpineBook> day_one_spines;
};

platform::OrderedJson report_json(const ReadingStatsReport& r);

} // namespace library
