/*
 * Holds the database schema as numbered steps and tests whether a database still matches them.
 * run_migrations runs the steps above a given version in one transaction and stores the new
 * version at its end. check_schema_objects runs the same steps on an in-memory database and
 * compares triggers and views, so editing those in an old step makes databases that ran the
 * earlier text fail. From step 4 on, triggers keep search text and sort keys current through zb_
 * SQL functions, which a connection needs before it migrates or writes books. probe_feature tells
 * readers what a database offers.
 */
#include "library/Schema.h"

#include "library/KillPoint.h"
#include "library/Names.h"
#include "library/TextFunctions.h"

#include <map>
#include <mutex>
#include <unicode/uchar.h>
#include <unicode/utf8.h>
#include <vector>

namespace library {

namespace {

using sql::Connection;
using sql::SqlResult;

// The ids of books and files use AUTOINCREMENT, so the id of a deleted row is not given out again.
// Rows that belong to a book go with it by ON DELETE CASCADE, while authors, series and tags are
// referenced without an action: with foreign keys on, such a row cannot be deleted while a book
// links to it. path_key is unique, so two files rows cannot claim one path. Later steps change
// these tables, so this is the state at version 1, not the current one.
constexpr std::string_view STEP1 = R"SQL(
CREATE TABLE meta (key TEXT PRIMARY KEY, value TEXT NOT NULL) WITHOUT ROWID;
CREATE TABLE settings (key TEXT PRIMARY KEY, value TEXT NOT NULL) WITHOUT ROWID;
CREATE TABLE books (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  uid TEXT NOT NULL UNIQUE,
  title TEXT NOT NULL,
  title_sort TEXT,
  subtitle TEXT,
  description TEXT,
  publisher TEXT,
  published TEXT,
  rating INTEGER CHECK (rating BETWEEN 0 AND 10),
  favourite INTEGER NOT NULL DEFAULT 0 CHECK (favourite IN (0, 1)),
  added_at TEXT NOT NULL,
  modified_at TEXT NOT NULL,
  trashed_at TEXT,
  revision INTEGER NOT NULL DEFAULT 1
);
CREATE TABLE files (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  uid TEXT NOT NULL UNIQUE,
  book_id INTEGER NOT NULL REFERENCES books(id) ON DELETE CASCADE,
  format TEXT NOT NULL,
  path TEXT NOT NULL,
  path_key TEXT NOT NULL UNIQUE,
  stem_key TEXT NOT NULL,
  size INTEGER NOT NULL,
  mtime_ms INTEGER NOT NULL,
  sha256 TEXT NOT NULL,
  origin_path TEXT,
  derived_from INTEGER REFERENCES files(id) ON DELETE SET NULL,
  missing INTEGER NOT NULL DEFAULT 0 CHECK (missing IN (0, 1)),
  added_at TEXT NOT NULL
);
CREATE TABLE authors (id INTEGER PRIMARY KEY, name TEXT NOT NULL, sort TEXT, name_key TEXT NOT NULL UNIQUE);
CREATE TABLE book_authors (
  book_id INTEGER NOT NULL REFERENCES books(id) ON DELETE CASCADE,
  author_id INTEGER NOT NULL REFERENCES authors(id),
  role TEXT NOT NULL DEFAULT 'author' CHECK (role IN ('author', 'translator', 'editor', 'illustrator')),
  position INTEGER NOT NULL,
  PRIMARY KEY (book_id, role, position)
) WITHOUT ROWID;
CREATE TABLE series (id INTEGER PRIMARY KEY, name TEXT NOT NULL, sort TEXT, name_key TEXT NOT NULL UNIQUE);
CREATE TABLE book_series (
  book_id INTEGER NOT NULL REFERENCES books(id) ON DELETE CASCADE,
  series_id INTEGER NOT NULL REFERENCES series(id),
  idx REAL,
  position INTEGER NOT NULL,
  PRIMARY KEY (book_id, series_id)
) WITHOUT ROWID;
CREATE TABLE tags (id INTEGER PRIMARY KEY, name TEXT NOT NULL, name_key TEXT NOT NULL UNIQUE);
CREATE TABLE book_tags (
  book_id INTEGER NOT NULL REFERENCES books(id) ON DELETE CASCADE,
  tag_id INTEGER NOT NULL REFERENCES tags(id),
  PRIMARY KEY (book_id, tag_id)
) WITHOUT ROWID;
CREATE TABLE collections (
  id INTEGER PRIMARY KEY,
  uid TEXT NOT NULL UNIQUE,
  name TEXT NOT NULL,
  kind TEXT NOT NULL DEFAULT 'manual' CHECK (kind IN ('manual', 'smart')),
  query TEXT,
  position INTEGER,
  created_at TEXT NOT NULL,
  revision INTEGER NOT NULL DEFAULT 1
);
CREATE TABLE collection_zerez (
  collection_id INTEGER NOT NULL REFERENCES collections(id) ON DELETE CASCADE,
  book_id INTEGER NOT NULL REFERENCES books(id) ON DELETE CASCADE,
  position INTEGER,
  PRIMARY KEY (collection_id, book_id)
) WITHOUT ROWID;
CREATE TABLE book_languages (
  book_id INTEGER NOT NULL REFERENCES books(id) ON DELETE CASCADE,
  code TEXT NOT NULL,
  position INTEGER NOT NULL,
  PRIMARY KEY (book_id, code)
) WITHOUT ROWID;
CREATE TABLE identifiers (
  book_id INTEGER NOT NULL REFERENCES books(id) ON DELETE CASCADE,
  type TEXT NOT NULL,
  value TEXT NOT NULL,
  PRIMARY KEY (book_id, type, value)
) WITHOUT ROWID;
CREATE TABLE reading_state (
  book_id INTEGER PRIMARY KEY REFERENCES books(id) ON DELETE CASCADE,
  status TEXT NOT NULL DEFAULT 'unread' CHECK (status IN ('unread', 'reading', 'finished')),
  progress REAL CHECK (progress BETWEEN 0 AND 1),
  last_opened_at TEXT,
  updated_at TEXT NOT NULL
);
CREATE TABLE file_positions (
  file_id INTEGER PRIMARY KEY REFERENCES files(id) ON DELETE CASCADE,
  locator TEXT NOT NULL,
  fraction REAL CHECK (fraction BETWEEN 0 AND 1),
  updated_at TEXT NOT NULL
);
CREATE TABLE provenance (
  book_id INTEGER NOT NULL REFERENCES books(id) ON DELETE CASCADE,
  field TEXT NOT NULL,
  source TEXT NOT NULL CHECK (source IN ('file', 'filename', 'calibre', 'export', 'user')),
  PRIMARY KEY (book_id, field)
) WITHOUT ROWID;
CREATE TABLE rename_jobs (
  id INTEGER PRIMARY KEY,
  file_id INTEGER NOT NULL UNIQUE REFERENCES files(id) ON DELETE CASCADE,
  to_path TEXT,
  attempts INTEGER NOT NULL DEFAULT 0,
  last_error TEXT,
  next_try_at TEXT,
  created_at TEXT NOT NULL
);
CREATE INDEX zerez_live ON books(id) WHERE trashed_at IS NULL;
CREATE INDEX files_book ON files(book_id);
CREATE INDEX files_sha ON files(sha256);
CREATE INDEX files_stem ON files(stem_key);
CREATE INDEX book_authors_author ON book_authors(author_id);
CREATE INDEX book_series_series ON book_series(series_id);
CREATE INDEX book_tags_tag ON book_tags(tag_id);
CREATE INDEX collection_zerez_book ON collection_zerez(book_id);
PRAGMA application_id = 1515143755;
)SQL";

// Both columns are NULL in existing rows, meaning no changed content is recorded.
// apply_file_hashes in Rescan.cpp sets them together when a file's hash differs from the row and
// clears them together when it matches again.
constexpr std::string_view STEP2 = R"SQL(
ALTER TABLE files ADD COLUMN changed_size INTEGER;
ALTER TABLE files ADD COLUMN changed_mtime_ms INTEGER;
)SQL";

// match_key starts as NULL and is filled by step3 after this script. Its index is partial, so
// books without a key take no room in it. An import item outlives the books it names, since both
// references become NULL on delete, but it goes when its job is deleted.
constexpr std::string_view STEP3 = R"SQL(
ALTER TABLE books ADD COLUMN match_key TEXT;
CREATE INDEX zerez_match ON books(match_key) WHERE match_key IS NOT NULL;
CREATE INDEX identifiers_value ON identifiers(type, value);
ALTER TABLE files ADD COLUMN drm INTEGER NOT NULL DEFAULT 0 CHECK (drm IN (0, 1));
CREATE TABLE import_jobs (
  id INTEGER PRIMARY KEY,
  state TEXT NOT NULL CHECK (state IN ('running', 'paused', 'interrupted', 'cancelled', 'finished')),
  created_at TEXT NOT NULL,
  finished_at TEXT
);
CREATE TABLE import_items (
  id INTEGER PRIMARY KEY,
  job_id INTEGER NOT NULL REFERENCES import_jobs(id) ON DELETE CASCADE,
  path TEXT NOT NULL,
  state TEXT NOT NULL DEFAULT 'pending' CHECK (state IN ('pending', 'imported', 'duplicate', 'skipped', 'failed')),
  code TEXT,
  book_id INTEGER REFERENCES books(id) ON DELETE SET NULL,
  other_book_id INTEGER REFERENCES books(id) ON DELETE SET NULL
);
CREATE INDEX import_items_job ON import_items(job_id, state);
)SQL";

// Search text of one book: the statements below name it "text of B".
#define ZB_TEXT_OF(B)                                                                        \
    "DELETE FROM zerez_text WHERE id = " B ";\n"                                             \
    "  INSERT INTO zerez_text(id, text) SELECT id, text FROM zerez_search_source WHERE id = " B ";\n"
// The same for a set of books given as a subquery. Deleting and inserting is needed because
// zerez_search follows zerez_text through an insert and a delete trigger; a plain UPDATE would
// leave the old words in the search index. The delete trigger hands FTS5 the old text, which must
// be exactly what was indexed for the entry to be removed properly.
#define ZB_TEXT_OF_SET(SET)                                                                  \
    "DELETE FROM zerez_text WHERE id IN (" SET ");\n"                                        \
    "  INSERT INTO zerez_text(id, text) SELECT id, text FROM zerez_search_source WHERE id IN (" SET ");\n"
// B is pasted in after "id = ", so it can be more than a single id. The rename triggers pass
// "books.id AND books.id IN (...)", which reads "id = books.id AND books.id IN (...)": the first
// part holds for each row and the IN part does the choosing.
#define ZB_AUTHOR_KEY_OF(B) \
    "UPDATE books SET author_key = (SELECT s.author_key FROM zerez_sort_source s WHERE s.id = books.id) WHERE id = " B ";\n"
// Key and index are set from one row of the view in one statement, so they belong to the same
// series: the one with the lowest position.
#define ZB_SERIES_KEY_OF(B)                                                                              \
    "UPDATE books SET (series_key, series_idx) = (SELECT s.series_key, s.series_idx FROM zerez_sort_source s " \
    "WHERE s.id = books.id) WHERE id = " B ";\n"

// The view is cut into pieces because step 4 and step 14 create it with and without the middle
// one. group_concat gives NULL when there are no rows, and joining NULL makes the whole text NULL,
// which zerez_text refuses; hence the COALESCE around each optional part.
#define ZB_SEARCH_SOURCE_HEAD                                                                                  \
    "CREATE VIEW zerez_search_source(id, text) AS\n"                                                           \
    "SELECT b.id, zb_fold(\n"                                                                                  \
    "  b.title || char(10) ||\n"                                                                               \
    "  COALESCE((SELECT group_concat(a.name, char(10)) FROM book_authors ba JOIN authors a ON a.id = ba.author_id " \
    "WHERE ba.book_id = b.id), '') ||\n"
// The line break stands inside the COALESCE, so a book whose authors have no other names gets the
// same text as without this piece. STEP14_RECOMPUTE relies on that.
#define ZB_SEARCH_SOURCE_OTHER_NAMES                                                                  \
    "  COALESCE((SELECT char(10) || group_concat(an.name, char(10)) FROM book_authors ba JOIN author_names an " \
    "ON an.author_id = ba.author_id WHERE ba.book_id = b.id), '') ||\n"
// Series, tags, publisher and identifiers each start a new line even when empty. Before folding,
// "Emma" by Jane Austen with publisher "Example" and nothing else gives the lines Emma, Jane
// Austen, empty, empty, Example, empty. The breaks keep a search phrase from matching across the
// end of one field and the start of the next.
#define ZB_SEARCH_SOURCE_TAIL                                                                                 \
    "  char(10) || COALESCE((SELECT group_concat(s.name, char(10)) FROM book_series bs JOIN series s ON s.id = bs.series_id " \
    "WHERE bs.book_id = b.id), '') ||\n"                                                                      \
    "  char(10) || COALESCE((SELECT group_concat(t.name, char(10)) FROM book_tags bt JOIN tags t ON t.id = bt.tag_id " \
    "WHERE bt.book_id = b.id), '') ||\n"                                                                      \
    "  char(10) || COALESCE(b.publisher, '') ||\n"                                                            \
    "  char(10) || COALESCE((SELECT group_concat(i.value, char(10)) FROM identifiers i WHERE i.book_id = b.id), '')\n" \
    ") AS text FROM books b;\n"

// The order matters: tables, views and triggers first, then the INSERT into zerez_text, which
// fills zerez_search through its trigger, then the keys, and last the indexes over those keys,
// built once over finished values. Key updates do not set off the index triggers again, because
// those listen to title, title_sort and publisher. For the author key, "role <> 'author'" is 0 for
// an author and 1 for others, so an author at position 1 comes before an editor at position 0, and
// an editor counts only when there is no author.
constexpr std::string_view STEP4 =
    "ALTER TABLE books ADD COLUMN title_key BLOB;\n"
    "ALTER TABLE books ADD COLUMN author_key BLOB;\n"
    "ALTER TABLE books ADD COLUMN series_key BLOB;\n"
    "ALTER TABLE books ADD COLUMN series_idx REAL;\n"
    "ALTER TABLE books ADD COLUMN last_read_at TEXT;\n"
    "CREATE TABLE zerez_text (id INTEGER PRIMARY KEY REFERENCES books(id) ON DELETE CASCADE, text TEXT NOT NULL);\n"
    "CREATE VIRTUAL TABLE zerez_search USING fts5(text, content='zerez_text', content_rowid='id', tokenize='trigram');\n"
    "CREATE TRIGGER zerez_text_insert AFTER INSERT ON zerez_text BEGIN\n"
    "  INSERT INTO zerez_search(rowid, text) VALUES (new.id, new.text);\n"
    "END;\n"
    "CREATE TRIGGER zerez_text_delete AFTER DELETE ON zerez_text BEGIN\n"
    "  INSERT INTO zerez_search(zerez_search, rowid, text) VALUES ('delete', old.id, old.text);\n"
    "END;\n" ZB_SEARCH_SOURCE_HEAD ZB_SEARCH_SOURCE_TAIL
    "CREATE VIEW zerez_sort_source(id, title_key, author_key, series_key, series_idx) AS\n"
    "SELECT b.id,\n"
    "  zb_sort_key(COALESCE(b.title_sort, b.title)),\n"
    "  (SELECT zb_author_key(a.name, a.sort) FROM book_authors ba JOIN authors a ON a.id = ba.author_id "
    "WHERE ba.book_id = b.id ORDER BY ba.role <> 'author', ba.position LIMIT 1),\n"
    "  (SELECT zb_sort_key(COALESCE(s.sort, s.name)) FROM book_series bs JOIN series s ON s.id = bs.series_id "
    "WHERE bs.book_id = b.id ORDER BY bs.position LIMIT 1),\n"
    "  (SELECT bs.idx FROM book_series bs WHERE bs.book_id = b.id ORDER BY bs.position LIMIT 1)\n"
    "FROM books b;\n"
    "CREATE TRIGGER zerez_index_insert AFTER INSERT ON books BEGIN\n"
    "  " ZB_TEXT_OF("new.id")
    "  UPDATE books SET title_key = zb_sort_key(COALESCE(new.title_sort, new.title)) WHERE id = new.id;\n"
    "END;\n"
    "CREATE TRIGGER zerez_index_text AFTER UPDATE OF title, publisher ON books BEGIN\n"
    "  " ZB_TEXT_OF("new.id") "END;\n"
    "CREATE TRIGGER zerez_index_title AFTER UPDATE OF title, title_sort ON books BEGIN\n"
    "  UPDATE books SET title_key = zb_sort_key(COALESCE(new.title_sort, new.title)) WHERE id = new.id;\n"
    "END;\n"
    "CREATE TRIGGER zerez_index_delete AFTER DELETE ON books BEGIN\n"
    "  DELETE FROM zerez_text WHERE id = old.id;\n"
    "END;\n"
    "CREATE TRIGGER book_authors_index_link AFTER INSERT ON book_authors BEGIN\n"
    "  " ZB_TEXT_OF("new.book_id") "  " ZB_AUTHOR_KEY_OF("new.book_id") "END;\n"
    "CREATE TRIGGER book_authors_index_unlink AFTER DELETE ON book_authors BEGIN\n"
    "  " ZB_TEXT_OF("old.book_id") "  " ZB_AUTHOR_KEY_OF("old.book_id") "END;\n"
    "CREATE TRIGGER authors_index_rename AFTER UPDATE OF name, sort ON authors BEGIN\n"
    "  " ZB_TEXT_OF_SET("SELECT book_id FROM book_authors WHERE author_id = new.id")
    "  " ZB_AUTHOR_KEY_OF("books.id AND books.id IN (SELECT book_id FROM book_authors WHERE author_id = new.id)")
    "END;\n"
    "CREATE TRIGGER book_series_index_link AFTER INSERT ON book_series BEGIN\n"
    "  " ZB_TEXT_OF("new.book_id") "  " ZB_SERIES_KEY_OF("new.book_id") "END;\n"
    "CREATE TRIGGER book_series_index_unlink AFTER DELETE ON book_series BEGIN\n"
    "  " ZB_TEXT_OF("old.book_id") "  " ZB_SERIES_KEY_OF("old.book_id") "END;\n"
    "CREATE TRIGGER book_series_index_move AFTER UPDATE OF idx, position ON book_series BEGIN\n"
    "  " ZB_SERIES_KEY_OF("new.book_id") "END;\n"
    "CREATE TRIGGER series_index_rename AFTER UPDATE OF name, sort ON series BEGIN\n"
    "  " ZB_TEXT_OF_SET("SELECT book_id FROM book_series WHERE series_id = new.id")
    "  " ZB_SERIES_KEY_OF("books.id AND books.id IN (SELECT book_id FROM book_series WHERE series_id = new.id)")
    "END;\n"
    "CREATE TRIGGER book_tags_index_link AFTER INSERT ON book_tags BEGIN\n"
    "  " ZB_TEXT_OF("new.book_id") "END;\n"
    "CREATE TRIGGER book_tags_index_unlink AFTER DELETE ON book_tags BEGIN\n"
    "  " ZB_TEXT_OF("old.book_id") "END;\n"
    "CREATE TRIGGER tags_index_rename AFTER UPDATE OF name ON tags BEGIN\n"
    "  " ZB_TEXT_OF_SET("SELECT book_id FROM book_tags WHERE tag_id = new.id") "END;\n"
    "CREATE TRIGGER identifiers_index_link AFTER INSERT ON identifiers BEGIN\n"
    "  " ZB_TEXT_OF("new.book_id") "END;\n"
    "CREATE TRIGGER identifiers_index_unlink AFTER DELETE ON identifiers BEGIN\n"
    "  " ZB_TEXT_OF("old.book_id") "END;\n"
    "CREATE TRIGGER identifiers_index_change AFTER UPDATE ON identifiers BEGIN\n"
    "  " ZB_TEXT_OF("old.book_id") "  " ZB_TEXT_OF("new.book_id") "END;\n"
    "CREATE TRIGGER reading_state_last_read AFTER INSERT ON reading_state BEGIN\n"
    "  UPDATE books SET last_read_at = new.last_opened_at WHERE id = new.book_id;\n"
    "END;\n"
    "CREATE TRIGGER reading_state_last_read_change AFTER UPDATE OF last_opened_at ON reading_state BEGIN\n"
    "  UPDATE books SET last_read_at = new.last_opened_at WHERE id = new.book_id;\n"
    "END;\n"
    "CREATE TRIGGER reading_state_last_read_gone AFTER DELETE ON reading_state BEGIN\n"
    "  UPDATE books SET last_read_at = NULL WHERE id = old.book_id;\n"
    "END;\n"
    "INSERT INTO zerez_text(id, text) SELECT id, text FROM zerez_search_source;\n"
    "UPDATE books SET (title_key, author_key, series_key, series_idx) = (SELECT s.title_key, s.author_key, s.series_key, "
    "s.series_idx FROM zerez_sort_source s WHERE s.id = books.id), "
    "last_read_at = (SELECT r.last_opened_at FROM reading_state r WHERE r.book_id = books.id);\n"
    "INSERT INTO settings(key, value) VALUES ('sort_language', zb_sort_language()), ('sort_keys', zb_collation_data()) "
    "ON CONFLICT(key) DO UPDATE SET value = excluded.value;\n"
    "CREATE INDEX zerez_by_title ON books(title_key, id) WHERE trashed_at IS NULL;\n"
    "CREATE INDEX zerez_by_author ON books(author_key IS NULL, author_key, series_key, series_idx, title_key, id) "
    "WHERE trashed_at IS NULL;\n"
    "CREATE INDEX zerez_by_series ON books(series_key IS NULL, series_key, series_idx, title_key, id) "
    "WHERE trashed_at IS NULL;\n"
    "CREATE INDEX zerez_by_added ON books(added_at, id) WHERE trashed_at IS NULL;\n"
    "CREATE INDEX zerez_by_read ON books(last_read_at IS NULL, last_read_at DESC, id DESC) WHERE trashed_at IS NULL;\n"
    "CREATE INDEX zerez_by_rating ON books(rating IS NULL, rating DESC, title_key, id) WHERE trashed_at IS NULL;\n";

// A CHECK that evaluates to NULL passes, so cover_fit holds either 'crop' or NULL. Existing books
// start with NULL in both columns.
constexpr std::string_view STEP5 = R"SQL(
ALTER TABLE books ADD COLUMN cover TEXT;
ALTER TABLE books ADD COLUMN cover_fit TEXT CHECK (cover_fit IN ('crop'));
)SQL";

// Deleting a book treats these tables differently. A calibre_zerez row stays with book_id NULL, so
// the pair of library_key and calibre_uuid is still known afterwards; calibre_items likewise keep
// their row. A calibre_changes row is deleted with its book. Items and changes also go with their
// job, while calibre_zerez does not refer to a job at all.
constexpr std::string_view STEP6 = R"SQL(
CREATE TABLE calibre_jobs (
  id INTEGER PRIMARY KEY,
  source TEXT NOT NULL,
  library_key TEXT NOT NULL,
  schema_version INTEGER NOT NULL,
  state TEXT NOT NULL CHECK (state IN ('running', 'paused', 'interrupted', 'cancelled', 'finished')),
  not_migrated TEXT NOT NULL DEFAULT '[]',
  created_at TEXT NOT NULL,
  finished_at TEXT,
  last_run TEXT,
  unchanged INTEGER NOT NULL DEFAULT 0,
  gone INTEGER NOT NULL DEFAULT 0,
  gone_titles TEXT NOT NULL DEFAULT '[]'
);
CREATE TABLE calibre_items (
  id INTEGER PRIMARY KEY,
  job_id INTEGER NOT NULL REFERENCES calibre_jobs(id) ON DELETE CASCADE,
  calibre_id INTEGER NOT NULL,
  calibre_uuid TEXT NOT NULL,
  title TEXT NOT NULL,
  state TEXT NOT NULL DEFAULT 'pending' CHECK (state IN ('pending', 'imported', 'duplicate', 'skipped', 'failed')),
  code TEXT,
  notes TEXT,
  book_id INTEGER REFERENCES books(id) ON DELETE SET NULL,
  other_book_id INTEGER REFERENCES books(id) ON DELETE SET NULL,
  payload TEXT
);
CREATE TABLE calibre_zerez (
  library_key TEXT NOT NULL,
  calibre_uuid TEXT NOT NULL,
  book_id INTEGER REFERENCES books(id) ON DELETE SET NULL,
  migrated_at TEXT NOT NULL,
  fields TEXT,
  PRIMARY KEY (library_key, calibre_uuid)
) WITHOUT ROWID;
CREATE TABLE calibre_changes (
  id INTEGER PRIMARY KEY,
  job_id INTEGER NOT NULL REFERENCES calibre_jobs(id) ON DELETE CASCADE,
  book_id INTEGER NOT NULL REFERENCES books(id) ON DELETE CASCADE,
  calibre_uuid TEXT NOT NULL,
  fields TEXT NOT NULL,
  edited TEXT NOT NULL,
  meta TEXT NOT NULL,
  cover TEXT,
  applied INTEGER NOT NULL DEFAULT 0 CHECK (applied IN (0, 1))
);
CREATE INDEX calibre_items_job ON calibre_items(job_id, state);
CREATE INDEX calibre_zerez_book ON calibre_zerez(book_id);
CREATE INDEX calibre_changes_job ON calibre_changes(job_id);
)SQL";

// The CHECK gives each pair a single form: books 7 and 3 are stored as (3, 7), and (7, 3) is
// refused, so a writer has to order the ids first. The primary key finds pairs by book_a, and the
// extra index finds them by book_b.
constexpr std::string_view STEP7 = R"SQL(
CREATE TABLE not_duplicates (
  book_a INTEGER NOT NULL REFERENCES books(id) ON DELETE CASCADE,
  book_b INTEGER NOT NULL REFERENCES books(id) ON DELETE CASCADE,
  created_at TEXT NOT NULL,
  PRIMARY KEY (book_a, book_b),
  CHECK (book_a < book_b)
) WITHOUT ROWID;
CREATE INDEX not_duplicates_b ON not_duplicates(book_b);
)SQL";

// Favourites are set while rating still exists, and the index goes before the column, since SQLite
// does not drop an indexed column. Ratings 8, 9 and 10 make a favourite; 7 or NULL leaves the flag
// as it was. The rating is then taken out of the stored JSON, behind json_valid tests because the
// JSON functions raise an error on malformed text. A change whose fields were just '["rating"]'
// ends as '[]' and is deleted.
constexpr std::string_view STEP8 = R"SQL(
UPDATE books SET favourite = 1 WHERE rating >= 8;
DROP INDEX IF EXISTS zerez_by_rating;
ALTER TABLE books DROP COLUMN rating;
DELETE FROM provenance WHERE field = 'rating';
CREATE INDEX zerez_favourites ON books(id) WHERE favourite = 1 AND trashed_at IS NULL;
UPDATE calibre_zerez SET fields = json_remove(fields, '$.rating')
  WHERE json_valid(fields) AND json_type(fields, '$.rating') IS NOT NULL;
UPDATE calibre_changes SET
  fields = (SELECT json_group_array(j.value) FROM json_each(calibre_changes.fields) j WHERE j.value IS NOT 'rating'),
  edited = (SELECT json_group_array(j.value) FROM json_each(calibre_changes.edited) j WHERE j.value IS NOT 'rating')
  WHERE json_valid(fields) AND json_valid(edited)
    AND EXISTS (SELECT 1 FROM json_each(calibre_changes.fields) j WHERE j.value = 'rating');
DELETE FROM calibre_changes WHERE fields = '[]';
)SQL";

// The match ignores letter case and looks at the end of the path: Tales.KEPUB.epub becomes
// 'kepub', while Tales.epub keeps its format.
constexpr std::string_view STEP9
    = "UPDATE files SET format = 'kepub' WHERE format = 'epub' AND lower(path) LIKE '%.kepub.epub';\n";

// Prepares the rows for files_one_copy, which allows one derived file per book and format. Of
// derived files 5, 9 and 12 with the same book and format, 5 has the lowest id and stays; 9 and 12
// are noted in stray_copies and lose derived_from. That has to happen before the unique index is
// made, or its creation would fail on the duplicates.
constexpr std::string_view STEP10 = R"SQL(
CREATE TABLE IF NOT EXISTS aside (temp TEXT PRIMARY KEY, path TEXT NOT NULL);
CREATE TABLE IF NOT EXISTS stray_copies (file_id INTEGER PRIMARY KEY REFERENCES files(id) ON DELETE CASCADE);
INSERT OR IGNORE INTO stray_copies(file_id)
  SELECT f.id FROM files f WHERE f.derived_from IS NOT NULL AND f.id > (SELECT MIN(g.id) FROM files g
    WHERE g.book_id = f.book_id AND g.format = f.format AND g.derived_from IS NOT NULL);
UPDATE files SET derived_from = NULL WHERE derived_from IS NOT NULL AND id IN (SELECT file_id FROM stray_copies);
CREATE UNIQUE INDEX IF NOT EXISTS files_one_copy ON files(book_id, format) WHERE derived_from IS NOT NULL;
)SQL";

// With book_id as second column, the books that have a given format can be read from the index
// alone.
constexpr std::string_view STEP11 = "CREATE INDEX IF NOT EXISTS files_format ON files(format, book_id);\n";

// One bookmark per place: a second row with the same file and locator breaks the UNIQUE rule, so
// an insert must expect that conflict. Bookmarks go when their files row is deleted.
constexpr std::string_view STEP12 = R"SQL(
CREATE TABLE IF NOT EXISTS bookmarks (
  id INTEGER PRIMARY KEY,
  file_id INTEGER NOT NULL REFERENCES files(id) ON DELETE CASCADE,
  locator TEXT NOT NULL,
  fraction REAL CHECK (fraction BETWEEN 0 AND 1),
  excerpt TEXT NOT NULL DEFAULT '',
  created_at TEXT NOT NULL,
  UNIQUE (file_id, locator)
);
)SQL";

// A name belongs to an author, so a change here renews the text of all books linked to that
// author. The update trigger looks at both old and new author_id: moving a name from author 3 to
// author 5 changes the text of the books of both.
constexpr std::string_view AUTHOR_NAMES_TRIGGERS =
    "CREATE TRIGGER IF NOT EXISTS author_names_index_add AFTER INSERT ON author_names BEGIN\n"
    "  " ZB_TEXT_OF_SET("SELECT book_id FROM book_authors WHERE author_id = new.author_id") "END;\n"
    "CREATE TRIGGER IF NOT EXISTS author_names_index_remove AFTER DELETE ON author_names BEGIN\n"
    "  " ZB_TEXT_OF_SET("SELECT book_id FROM book_authors WHERE author_id = old.author_id") "END;\n"
    "CREATE TRIGGER IF NOT EXISTS author_names_index_change AFTER UPDATE ON author_names BEGIN\n"
    "  " ZB_TEXT_OF_SET("SELECT book_id FROM book_authors WHERE author_id = old.author_id OR author_id = new.author_id")
    "END;\n";

// SQLite cannot alter a view, so it is dropped and made again with the other names included. The
// triggers of step 4 refer to it by name and use the new definition the next time they fire. The
// primary key lets an author hold a given name_key once, while two authors may share it.
constexpr std::string_view STEP14_TAIL =
    "CREATE TABLE IF NOT EXISTS author_names (\n"
    "  author_id INTEGER NOT NULL REFERENCES authors(id) ON DELETE CASCADE,\n"
    "  name TEXT NOT NULL,\n"
    "  name_key TEXT NOT NULL,\n"
    "  language TEXT,\n"
    "  PRIMARY KEY (author_id, name_key)\n"
    ") WITHOUT ROWID;\n"
    "DROP VIEW IF EXISTS zerez_search_source;\n" ZB_SEARCH_SOURCE_HEAD ZB_SEARCH_SOURCE_OTHER_NAMES ZB_SEARCH_SOURCE_TAIL;

// Books whose authors have no other names have the same text under the new view and are left
// alone. If step 14 has just created author_names, the table is empty and nothing is rewritten.
constexpr std::string_view STEP14_RECOMPUTE
    = ZB_TEXT_OF_SET("SELECT ba.book_id FROM book_authors ba WHERE ba.author_id IN (SELECT author_id FROM author_names)");

// A value from 'addon' must have both source_id and at; for other sources both must be NULL.
// step16 recognises this form by searching the stored table text for the part from ELSE to END, so
// its wording and spacing must stay as they are.
constexpr std::string_view PROVENANCE_STRICT_CHECK
    = "CHECK (CASE WHEN source = 'addon' THEN source_id IS NOT NULL AND at IS NOT NULL ELSE source_id IS NULL AND at IS NULL END)";
// Differs in the ELSE branch: other sources may now have a time in at, though still no source_id.
// The text step16 searches for does not occur in it, so a table already rebuilt is not rebuilt
// again.
constexpr std::string_view PROVENANCE_RELAXED_CHECK
    = "CHECK (CASE WHEN source = 'addon' THEN source_id IS NOT NULL AND at IS NOT NULL ELSE source_id IS NULL END)";

// SQLite keeps the text of a CREATE TABLE in sqlite_schema, and step16 reads the check back from
// there. The callers therefore pass one of the two constants unchanged.
std::string provenance_table(std::string_view check)
{
    return "CREATE TABLE provenance (\n"
           "  book_id INTEGER NOT NULL REFERENCES books(id) ON DELETE CASCADE,\n"
           "  field TEXT NOT NULL,\n"
           "  source TEXT NOT NULL CHECK (source IN ('file', 'filename', 'calibre', 'export', 'user', 'addon')),\n"
           "  source_id TEXT,\n"
           "  at TEXT,\n"
           "  PRIMARY KEY (book_id, field),\n  "
        + std::string(check) + "\n) WITHOUT ROWID;\n";
}

// Contains the columns that step13 added, and 'set_aside' as a further status. started_at is
// absent because step19 adds it later. The quoted word 'set_aside' is also how step16 tells that
// the table has already been rebuilt.
constexpr std::string_view READING_STATE_16 = R"SQL(
CREATE TABLE reading_state (
  book_id INTEGER PRIMARY KEY REFERENCES books(id) ON DELETE CASCADE,
  status TEXT NOT NULL DEFAULT 'unread' CHECK (status IN ('unread', 'reading', 'finished', 'set_aside')),
  progress REAL CHECK (progress BETWEEN 0 AND 1),
  last_opened_at TEXT,
  updated_at TEXT NOT NULL,
  finished_at TEXT,
  origin TEXT NOT NULL DEFAULT 'here' CHECK (origin IN ('here', 'device', 'service')),
  origin_id TEXT,
  origin_name TEXT,
  read_at TEXT
);
)SQL";

// Dropping a table drops its triggers with it, so step16 creates these again after the rebuild.
// Without them books.last_read_at would stop following last_opened_at, and the order by last
// reading would go stale.
constexpr std::string_view READING_STATE_TRIGGERS = R"SQL(
CREATE TRIGGER IF NOT EXISTS reading_state_last_read AFTER INSERT ON reading_state BEGIN
  UPDATE books SET last_read_at = new.last_opened_at WHERE id = new.book_id;
END;
CREATE TRIGGER IF NOT EXISTS reading_state_last_read_change AFTER UPDATE OF last_opened_at ON reading_state BEGIN
  UPDATE books SET last_read_at = new.last_opened_at WHERE id = new.book_id;
END;
CREATE TRIGGER IF NOT EXISTS reading_state_last_read_gone AFTER DELETE ON reading_state BEGIN
  UPDATE books SET last_read_at = NULL WHERE id = old.book_id;
END;
)SQL";

// These indexes are partial, and SQLite uses such an index only when the query's own WHERE implies
// the condition, so a query for books without a cover has to say both trashed_at IS NULL and cover
// IS NULL. The first one names has_cover, which step16 must add beforehand.
constexpr std::string_view STEP16_INDEXES = R"SQL(
CREATE INDEX IF NOT EXISTS files_has_cover ON files(book_id) WHERE has_cover = 1;
CREATE INDEX IF NOT EXISTS zerez_no_cover ON books(id) WHERE trashed_at IS NULL AND cover IS NULL;
CREATE INDEX IF NOT EXISTS zerez_no_description ON books(id) WHERE trashed_at IS NULL AND (description IS NULL OR description = '');
CREATE INDEX IF NOT EXISTS zerez_no_series ON books(id) WHERE trashed_at IS NULL AND series_key IS NULL;
CREATE INDEX IF NOT EXISTS reading_state_status ON reading_state(status, book_id) WHERE status <> 'unread';
)SQL";

// An annotation survives the removal of its file, with file_id set to NULL, but not the deletion
// of its book. external_key is unique within a book where it is set, which stops the same outside
// annotation from being stored twice; rows without a key are not limited.
constexpr std::string_view STEP17 = R"SQL(
CREATE TABLE IF NOT EXISTS annotations (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  book_id INTEGER NOT NULL REFERENCES books(id) ON DELETE CASCADE,
  file_id INTEGER REFERENCES files(id) ON DELETE SET NULL,
  cfi TEXT,
  text_excerpt TEXT NOT NULL,
  context_before TEXT NOT NULL DEFAULT '',
  context_after TEXT NOT NULL DEFAULT '',
  color TEXT NOT NULL DEFAULT 'amber' CHECK (color IN ('amber', 'sage', 'slate', 'rose')),
  note TEXT NOT NULL DEFAULT '',
  chapter TEXT NOT NULL DEFAULT '',
  source TEXT NOT NULL DEFAULT 'reader' CHECK (source IN ('reader', 'kobo', 'kindle', 'koreader')),
  external_key TEXT,
  created_at TEXT NOT NULL,
  updated_at TEXT NOT NULL
);
CREATE INDEX IF NOT EXISTS annotations_book ON annotations(book_id, created_at, id);
CREATE INDEX IF NOT EXISTS annotations_file ON annotations(file_id) WHERE file_id IS NOT NULL;
CREATE UNIQUE INDEX IF NOT EXISTS annotations_external ON annotations(book_id, external_key) WHERE external_key IS NOT NULL;
)SQL";

// A row is identified by library_key, source_kind and name. Deleting the collection sets
// collection_id to NULL and keeps the row, so it can still be seen that this entry was taken over
// once.
constexpr std::string_view STEP18 = R"SQL(
CREATE INDEX IF NOT EXISTS collections_kind ON collections(kind, position, id);
CREATE TABLE IF NOT EXISTS calibre_smart_collections (
  library_key TEXT NOT NULL,
  source_kind TEXT NOT NULL CHECK (source_kind IN ('saved_search', 'virtual_library')),
  name TEXT NOT NULL,
  collection_id INTEGER REFERENCES collections(id) ON DELETE SET NULL,
  migrated_at TEXT NOT NULL,
  PRIMARY KEY (library_key, source_kind, name)
) WITHOUT ROWID;
)SQL";

// reading_activity has one row per day, book, kind and origin, so further reading on the same day
// has to be added to the existing row instead of inserted. device_events has no such key and takes
// a new row per event; it keeps the device's name itself and refers to no other table.
constexpr std::string_view STEP19 = R"SQL(
CREATE TABLE IF NOT EXISTS reading_activity (
  day TEXT NOT NULL,
  book_id INTEGER NOT NULL REFERENCES books(id) ON DELETE CASCADE,
  kind TEXT NOT NULL CHECK (kind IN ('read', 'listen')),
  origin TEXT NOT NULL DEFAULT 'here',
  seconds INTEGER NOT NULL DEFAULT 0,
  events INTEGER NOT NULL DEFAULT 1,
  narrator TEXT,
  updated_at TEXT NOT NULL,
  PRIMARY KEY (day, book_id, kind, origin)
);
CREATE TABLE IF NOT EXISTS device_events (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  at TEXT NOT NULL,
  kind TEXT NOT NULL CHECK (kind IN ('sync', 'send')),
  device_key TEXT NOT NULL,
  device_name TEXT NOT NULL,
  zerez_count INTEGER NOT NULL DEFAULT 0
);
CREATE INDEX IF NOT EXISTS idx_reading_activity_day ON reading_activity(day);
CREATE INDEX IF NOT EXISTS idx_device_events_at ON device_events(at);
)SQL";

// One digest per chapter of a file; a new one for the same chapter must replace the old row.
// model, prompt_version and text_sha256 are stored beside it, so a reader can tell whether the
// digest was made from the same input.
constexpr std::string_view STEP20 = R"SQL(
CREATE TABLE IF NOT EXISTS chapter_digests (
  file_id INTEGER NOT NULL REFERENCES files(id) ON DELETE CASCADE,
  chapter_key TEXT NOT NULL,
  model TEXT NOT NULL,
  prompt_version TEXT NOT NULL,
  text_sha256 TEXT NOT NULL,
  digest TEXT NOT NULL,
  created_at TEXT NOT NULL,
  updated_at TEXT NOT NULL,
  PRIMARY KEY (file_id, chapter_key)
) WITHOUT ROWID;
)SQL";

// Numbers the books by title in steps of 1024: the first gets 1024, the second 2048, the third
// 3072. The gaps leave room, so that 1536 places a book between the first two without touching
// either. Rows that already have a position keep it, and the id breaks ties between equal titles.
constexpr std::string_view STEP21_FILL = R"SQL(
UPDATE books SET sort_pos = r.pos FROM (SELECT id, ROW_NUMBER() OVER (ORDER BY title_key, id) * 1024.0 AS pos FROM books) r
  WHERE books.id = r.id AND books.sort_pos IS NULL;
CREATE INDEX IF NOT EXISTS zerez_by_custom ON books(sort_pos, id) WHERE trashed_at IS NULL;
)SQL";

// A book becomes a comic when it has at least one file and all its files are cbz. One cbz beside a
// pdf leaves it a book, and so does having no files, which the EXISTS test rules out. Upper and
// lower case in the format make no difference.
constexpr std::string_view STEP22_FILL = R"SQL(
UPDATE books SET kind = 'comic' WHERE kind = 'book'
  AND EXISTS (SELECT 1 FROM files f WHERE f.book_id = books.id AND lower(f.format) = 'cbz')
  AND NOT EXISTS (SELECT 1 FROM files f WHERE f.book_id = books.id AND lower(f.format) <> 'cbz');
CREATE INDEX IF NOT EXISTS zerez_live_kind ON books(kind, id) WHERE trashed_at IS NULL;
)SQL";

// The first index covers trashed books, the counterpart of zerez_live_kind from step 22. The
// second starts with book_kind, so the collections of one kind come out in position order without
// sorting.
constexpr std::string_view STEP24_INDEXES = R"SQL(
CREATE INDEX IF NOT EXISTS zerez_trashed_kind ON books(kind, id) WHERE trashed_at IS NOT NULL;
CREATE INDEX IF NOT EXISTS collections_book_kind ON collections(book_kind, position, id);
)SQL";

// Each index starts with kind, so a query for one kind reads its books already in the wanted
// order. A leading "author_key IS NULL" is 0 for books with a key and 1 for those without, which
// puts the latter at the end. ORDER BY has to use the same expressions in the same order to profit
// from this.
constexpr std::string_view STEP25 = R"SQL(
CREATE INDEX IF NOT EXISTS zerez_by_title_kind ON books(kind, title_key, id) WHERE trashed_at IS NULL;
CREATE INDEX IF NOT EXISTS zerez_by_author_kind ON books(kind, author_key IS NULL, author_key, series_key, series_idx, title_key, id) WHERE trashed_at IS NULL;
CREATE INDEX IF NOT EXISTS zerez_by_series_kind ON books(kind, series_key IS NULL, series_key, series_idx, title_key, id) WHERE trashed_at IS NULL;
CREATE INDEX IF NOT EXISTS zerez_by_added_kind ON books(kind, added_at, id) WHERE trashed_at IS NULL;
CREATE INDEX IF NOT EXISTS zerez_by_read_kind ON books(kind, last_read_at IS NULL, last_read_at DESC, id DESC) WHERE trashed_at IS NULL;
CREATE INDEX IF NOT EXISTS zerez_by_custom_kind ON books(kind, sort_pos, id) WHERE trashed_at IS NULL;
CREATE INDEX IF NOT EXISTS zerez_favourites_kind ON books(kind, id) WHERE favourite = 1 AND trashed_at IS NULL;
CREATE INDEX IF NOT EXISTS zerez_no_cover_kind ON books(kind, id) WHERE trashed_at IS NULL AND cover IS NULL;
CREATE INDEX IF NOT EXISTS zerez_no_description_kind ON books(kind, id) WHERE trashed_at IS NULL AND (description IS NULL OR description = '');
CREATE INDEX IF NOT EXISTS zerez_no_series_kind ON books(kind, id) WHERE trashed_at IS NULL AND series_key IS NULL;
CREATE INDEX IF NOT EXISTS zerez_match_kind ON books(kind, match_key, id) WHERE trashed_at IS NULL AND match_key IS NOT NULL;
)SQL";

// An unrated book counts as 0 and so sorts below the lowest rating, 1. SQLite matches an index on
// an expression only if the query writes the same expression, so an ORDER BY must also say
// COALESCE(rating, 0).
constexpr std::string_view RATING_KIND_INDEX
    = "CREATE INDEX IF NOT EXISTS zerez_by_rating_kind ON books(kind, COALESCE(rating, 0) DESC, title_key, id) WHERE trashed_at IS NULL";

// ADD COLUMN fails on a column that exists, so the table is asked first. This lets a step run on a
// database that already has the column; its definition is then not compared.
SqlResult<void> add_column_when_missing(Connection& c, std::string_view table, std::string_view column, std::string_view definition)
{
    auto has = column_exists(c, table, column);
    if (!has)
        return platform::err(has.error());
    if (*has)
        return {};
    return c.exec("ALTER TABLE " + std::string(table) + " ADD COLUMN " + std::string(column) + " " + std::string(definition) + ";");
}

// Passes an SqlError on unchanged, because the steps return SqlResult and run_migrations does the
// mapping to a library error. The expression is evaluated once, and the do-while makes the macro a
// single statement, so it can follow an if without braces, as in step13.
#define ZB_STEP_TRY(expr)                     \
    do {                                      \
        auto zb_r = (expr);                   \
        if (!zb_r)                            \
            return platform::err(zb_r.error()); \
    } while (0)

SqlResult<void> step1(Connection& c) { return c.exec(STEP1); }
SqlResult<void> step2(Connection& c) { return c.exec(STEP2); }

// Computes match_key for the existing books from the title and the names with role 'author', in
// their order of position. Translators, editors and illustrators have no part in it.
SqlResult<void> step3(Connection& c)
{
    ZB_STEP_TRY(c.exec(STEP3));
    auto books = c.prepare("SELECT id, title FROM books");
    if (!books)
        return platform::err(books.error());
    auto names = c.prepare("SELECT a.name FROM book_authors ba JOIN authors a ON a.id = ba.author_id "
                           "WHERE ba.book_id = ?1 AND ba.role = 'author' ORDER BY ba.position");
    if (!names)
        return platform::err(names.error());
    auto update = c.prepare("UPDATE books SET match_key = ?2 WHERE id = ?1");
    if (!update)
        return platform::err(update.error());
    // The rows are collected before any update, so the SELECT over books has finished when the
    // same table is written.
    std::vector<std::pair<int64_t, std::string>> rows;
    for (;;) {
        auto r = books->step();
        if (!r)
            return platform::err(r.error());
        if (!*r)
            break;
        rows.emplace_back(books->i64(0), books->text(1));
    }
    for (const auto& [id, title] : rows) {
        // The statement is used again for each book, and SQLite accepts new bindings only after a
        // reset.
        names->reset();
        names->bind(1, id);
        std::vector<std::string> authors;
        for (;;) {
            auto r = names->step();
            if (!r)
                return platform::err(r.error());
            if (!*r)
                break;
            authors.push_back(names->text(0));
        }
        // Without a key the column stays NULL, and the book is left out of the partial index
        // zerez_match.
        if (auto key = book_match_key(title, authors)) {
            update->reset();
            update->bind(1, id).bind(2, *key);
            ZB_STEP_TRY(update->run());
        }
    }
    return {};
}

SqlResult<void> step4(Connection& c) { return c.exec(STEP4); }
SqlResult<void> step5(Connection& c) { return c.exec(STEP5); }
SqlResult<void> step6(Connection& c) { return c.exec(STEP6); }
SqlResult<void> step7(Connection& c) { return c.exec(STEP7); }
SqlResult<void> step8(Connection& c) { return c.exec(STEP8); }
SqlResult<void> step9(Connection& c) { return c.exec(STEP9); }
SqlResult<void> step10(Connection& c) { return c.exec(STEP10); }
SqlResult<void> step11(Connection& c) { return c.exec(STEP11); }
SqlResult<void> step12(Connection& c) { return c.exec(STEP12); }

// Adds each column only if it is absent, so the step can also run on a table that has some of them
// already. Existing rows get origin 'here' from the default.
SqlResult<void> step13(Connection& c)
{
    static constexpr std::pair<std::string_view, std::string_view> columns[] = {
        { "finished_at", "TEXT" },
        { "origin", "TEXT NOT NULL DEFAULT 'here' CHECK (origin IN ('here', 'device', 'service'))" },
        { "origin_id", "TEXT" },
        { "origin_name", "TEXT" },
        { "read_at", "TEXT" },
    };
    for (auto [name, definition] : columns) {
        auto has = sql::query_i64(c, "SELECT EXISTS(SELECT 1 FROM pragma_table_info('reading_state') WHERE name = ?1)", name);
        if (!has)
            return platform::err(has.error());
        if (has->value_or(0))
            continue;
        ZB_STEP_TRY(c.exec("ALTER TABLE reading_state ADD COLUMN " + std::string(name) + " " + std::string(definition) + ";"));
        // Runs only when read_at has just been added; a column that was already there keeps its
        // values. Rows without progress keep NULL, since their last opening says nothing about a
        // reading position.
        if (name == "read_at")
            ZB_STEP_TRY(c.exec("UPDATE reading_state SET read_at = last_opened_at WHERE progress IS NOT NULL;"));
    }
    return {};
}

// Rebuilds provenance with the 'addon' source, adds the original title and language, and brings
// other author names into the search text. The view is replaced before STEP14_RECOMPUTE runs, as
// the new texts are read from it.
SqlResult<void> step14(Connection& c)
{
    auto has = column_exists(c, "provenance", "source_id");
    if (!has)
        return platform::err(has.error());
    // The presence of source_id shows that the table has its new form. Otherwise the rows wait in
    // a temporary table while the table is made again, because the allowed sources are part of its
    // definition. Old rows get NULL in source_id and at, which the strict check demands of them.
    if (!*has) {
        ZB_STEP_TRY(c.exec("CREATE TEMP TABLE provenance_13 AS SELECT book_id, field, source FROM main.provenance;\n"
                           "DROP TABLE main.provenance;\n"
            + provenance_table(PROVENANCE_STRICT_CHECK)
            + "INSERT INTO main.provenance(book_id, field, source) SELECT book_id, field, source FROM temp.provenance_13;\n"
              "DROP TABLE temp.provenance_13;\n"));
    }
    ZB_STEP_TRY(add_column_when_missing(c, "books", "original_title", "TEXT"));
    ZB_STEP_TRY(add_column_when_missing(c, "books", "original_language", "TEXT"));
    ZB_STEP_TRY(c.exec(STEP14_TAIL));
    ZB_STEP_TRY(c.exec(AUTHOR_NAMES_TRIGGERS));
    return c.exec(STEP14_RECOMPUTE);
}

// Both columns allow NULL, which is what existing collections get.
SqlResult<void> step15(Connection& c)
{
    ZB_STEP_TRY(add_column_when_missing(c, "collections", "cloth", "INTEGER"));
    return add_column_when_missing(c, "collections", "glyph", "TEXT");
}

// Rebuilds reading_state and provenance where their stored definition is still the older one, then
// adds has_cover and the indexes that depend on it. The decision rests on the table text in
// sqlite_schema, since a changed CHECK does not show in the list of columns.
SqlResult<void> step16(Connection& c)
{
    auto rs = table_sql(c, "reading_state");
    if (!rs)
        return platform::err(rs.error());
    // The rows are copied back before the triggers exist again, so the copy does not write to
    // books; last_read_at is already right, as last_opened_at is carried over unchanged.
    if (rs->value_or("").find("'set_aside'") == std::string::npos) {
        ZB_STEP_TRY(c.exec(
            "CREATE TEMP TABLE reading_state_15 AS SELECT book_id, status, progress, last_opened_at, updated_at, finished_at, "
            "origin, origin_id, origin_name, read_at FROM main.reading_state;\n"
            "DROP TABLE main.reading_state;\n"
            + std::string(READING_STATE_16)
            + "INSERT INTO main.reading_state(book_id, status, progress, last_opened_at, updated_at, finished_at, origin, "
              "origin_id, origin_name, read_at) SELECT book_id, status, progress, last_opened_at, updated_at, finished_at, "
              "origin, origin_id, origin_name, read_at FROM temp.reading_state_15;\n"
              "DROP TABLE temp.reading_state_15;\n"));
        ZB_STEP_TRY(c.exec(READING_STATE_TRIGGERS));
    }
    auto prov = table_sql(c, "provenance");
    if (!prov)
        return platform::err(prov.error());
    // Rows that satisfy the strict check also satisfy the relaxed one, so the copy back cannot
    // fail on it.
    if (prov->value_or("").find("ELSE source_id IS NULL AND at IS NULL END") != std::string::npos) {
        ZB_STEP_TRY(c.exec("CREATE TEMP TABLE provenance_15 AS SELECT book_id, field, source, source_id, at FROM main.provenance;\n"
                           "DROP TABLE main.provenance;\n"
            + provenance_table(PROVENANCE_RELAXED_CHECK)
            + "INSERT INTO main.provenance(book_id, field, source, source_id, at) "
              "SELECT book_id, field, source, source_id, at FROM temp.provenance_15;\n"
              "DROP TABLE temp.provenance_15;\n"));
    }
    ZB_STEP_TRY(add_column_when_missing(c, "files", "has_cover", "INTEGER NOT NULL DEFAULT 0 CHECK (has_cover IN (0, 1))"));
    return c.exec(STEP16_INDEXES);
}

SqlResult<void> step17(Connection& c) { return c.exec(STEP17); }

// The default '[]' gives jobs from before this step an empty JSON list instead of NULL.
SqlResult<void> step18(Connection& c)
{
    ZB_STEP_TRY(c.exec(STEP18));
    return add_column_when_missing(c, "calibre_jobs", "smart_collections", "TEXT NOT NULL DEFAULT '[]'");
}

// started_at belongs to the table as rebuilt by step16; adding it earlier would lose it, because
// that rebuild copies a fixed list of columns.
SqlResult<void> step19(Connection& c)
{
    ZB_STEP_TRY(add_column_when_missing(c, "reading_state", "started_at", "TEXT"));
    ZB_STEP_TRY(add_column_when_missing(c, "files", "page_count", "INTEGER"));
    ZB_STEP_TRY(add_column_when_missing(c, "files", "word_count", "INTEGER"));
    return c.exec(STEP19);
}

SqlResult<void> step20(Connection& c) { return c.exec(STEP20); }

// The column is added without a default, so its rows are NULL and STEP21_FILL gives them a
// position.
SqlResult<void> step21(Connection& c)
{
    ZB_STEP_TRY(add_column_when_missing(c, "books", "sort_pos", "REAL"));
    return c.exec(STEP21_FILL);
}

// kind must exist before STEP22_FILL can set it. The default makes each existing book a 'book'
// first. comic_rtl and comic_pages may be NULL, so an unknown value stays distinct from 0.
SqlResult<void> step22(Connection& c)
{
    ZB_STEP_TRY(add_column_when_missing(c, "books", "kind", "TEXT NOT NULL DEFAULT 'book' CHECK (kind IN ('book', 'comic'))"));
    ZB_STEP_TRY(add_column_when_missing(c, "books", "comic_rtl", "INTEGER CHECK (comic_rtl IN (0, 1))"));
    ZB_STEP_TRY(add_column_when_missing(c, "books", "comic_pages", "INTEGER CHECK (comic_pages >= 0)"));
    return c.exec(STEP22_FILL);
}

// Has three states: 0, 1, and NULL for files where nothing has been recorded.
SqlResult<void> step23(Connection& c)
{
    return add_column_when_missing(c, "files", "pdf_reflowable", "INTEGER CHECK (pdf_reflowable IN (0, 1))");
}

// Existing collections become collections of kind 'book' through the default, which the index on
// book_kind then covers.
SqlResult<void> step24(Connection& c)
{
    ZB_STEP_TRY(add_column_when_missing(c, "collections", "book_kind",
        "TEXT NOT NULL DEFAULT 'book' CHECK (book_kind IN ('book', 'comic'))"));
    return c.exec(STEP24_INDEXES);
}

SqlResult<void> step25(Connection& c) { return c.exec(STEP25); }

// Gives books a rating again after step8 removed the first one. The range now starts at 1 and NULL
// means unrated, so the 0 that step 1 allowed is refused. The index constant has no semicolon,
// which is added here.
SqlResult<void> step26(Connection& c)
{
    ZB_STEP_TRY(add_column_when_missing(c, "books", "rating", "INTEGER CHECK (rating IS NULL OR (rating >= 1 AND rating <= 10))"));
    return c.exec(std::string(RATING_KIND_INDEX) + ";");
}

// The annotations of PocketBook readers: the source check is widened by
// rebuilding the table, keeping row ids and the id sequence.
constexpr std::string_view STEP27 = R"SQL(
CREATE TEMP TABLE annotations_27 AS SELECT * FROM main.annotations;
CREATE TEMP TABLE annotations_27_seq AS SELECT seq FROM main.sqlite_sequence WHERE name = 'annotations';
DROP TABLE main.annotations;
CREATE TABLE main.annotations (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  book_id INTEGER NOT NULL REFERENCES books(id) ON DELETE CASCADE,
  file_id INTEGER REFERENCES files(id) ON DELETE SET NULL,
  cfi TEXT,
  text_excerpt TEXT NOT NULL,
  context_before TEXT NOT NULL DEFAULT '',
  context_after TEXT NOT NULL DEFAULT '',
  color TEXT NOT NULL DEFAULT 'amber' CHECK (color IN ('amber', 'sage', 'slate', 'rose')),
  note TEXT NOT NULL DEFAULT '',
  chapter TEXT NOT NULL DEFAULT '',
  source TEXT NOT NULL DEFAULT 'reader' CHECK (source IN ('reader', 'kobo', 'kindle', 'koreader', 'pocketbook')),
  external_key TEXT,
  created_at TEXT NOT NULL,
  updated_at TEXT NOT NULL
);
INSERT INTO main.annotations(id, book_id, file_id, cfi, text_excerpt, context_before, context_after, color, note, chapter, source,
    external_key, created_at, updated_at)
  SELECT id, book_id, file_id, cfi, text_excerpt, context_before, context_after, color, note, chapter, source, external_key,
    created_at, updated_at FROM temp.annotations_27 ORDER BY id;
UPDATE main.sqlite_sequence SET seq = max(seq, (SELECT seq FROM temp.annotations_27_seq))
  WHERE name = 'annotations' AND EXISTS (SELECT 1 FROM temp.annotations_27_seq);
INSERT INTO main.sqlite_sequence(name, seq) SELECT 'annotations', seq FROM temp.annotations_27_seq
  WHERE NOT EXISTS (SELECT 1 FROM main.sqlite_sequence WHERE name = 'annotations');
DROP TABLE temp.annotations_27;
DROP TABLE temp.annotations_27_seq;
CREATE INDEX IF NOT EXISTS annotations_book ON annotations(book_id, created_at, id);
CREATE INDEX IF NOT EXISTS annotations_file ON annotations(file_id) WHERE file_id IS NOT NULL;
CREATE UNIQUE INDEX IF NOT EXISTS annotations_external ON annotations(book_id, external_key) WHERE external_key IS NOT NULL;
)SQL";

// Dropping the table also removes its row in sqlite_sequence, and the copied rows would bring the
// sequence up only to their highest id. If ids up to 10 had been given out and 9 and 10 were
// deleted, the next annotation would get 9 again; the saved value 10 prevents that. When there is
// no sequence row after the copy, the saved one is inserted instead.
SqlResult<void> step27(Connection& c) { return c.exec(STEP27); }

// The cover scheme finds the book whose own cover a key names; without an
// index that is a scan of every book for each cover not in the cache.
SqlResult<void> step28(Connection& c) { return c.exec("CREATE INDEX IF NOT EXISTS zerez_cover ON books(cover) WHERE cover IS NOT NULL;"); }

// Must stay sorted and without gaps, with version n at index n - 1. expected_objects takes the
// first n entries as the schema of version n, and run_migrations stores the version of the last
// entry it is given.
constexpr MigrationStep STEPS[] = {
    { step1, 1 }, { step2, 2 }, { step3, 3 }, { step4, 4 }, { step5, 5 }, { step6, 6 }, { step7, 7 },
    { step8, 8 }, { step9, 9 }, { step10, 10 }, { step11, 11 }, { step12, 12 }, { step13, 13 },
    { step14, 14 }, { step15, 15 }, { step16, 16 }, { step17, 17 }, { step18, 18 }, { step19, 19 },
    { step20, 20 }, { step21, 21 }, { step22, 22 }, { step23, 23 }, { step24, 24 }, { step25, 25 },
    { step26, 26 }, { step27, 27 }, { step28, 28 },
};

// Reduces SQL text to a form in which letter case, white space and IF NOT EXISTS do not count.
// "CREATE INDEX IF NOT EXISTS a ON b(c)" and "create index a on b (c)" both become
// "createindexaonb(c)". The result is meant for comparing, not for running.
std::string normalise_definition(std::string_view text)
{
    std::string lower;
    lower.reserve(text.size());
    for (char ch : text)
        lower.push_back(ch >= 'A' && ch <= 'Z' ? static_cast<char>(ch + 32) : ch);
    std::string without;
    // This pass comes before the white space is removed, because the phrase is looked for with its
    // single spaces. Near the end of the text compare looks at fewer characters and finds no
    // match.
    for (std::size_t i = 0; i < lower.size();) {
        if (lower.compare(i, 13, "if not exists") == 0) {
            i += 13;
            continue;
        }
        without.push_back(lower[i++]);
    }
    std::string out;
    const auto* s = reinterpret_cast<const uint8_t*>(without.data());
    int32_t len = static_cast<int32_t>(without.size());
    for (int32_t i = 0; i < len;) {
        int32_t at = i;
        UChar32 ch;
        U8_NEXT(s, i, len, ch);
        // U8_NEXT gives a negative value for malformed UTF-8. Such bytes are kept, so they still
        // count as a difference.
        if (ch >= 0 && u_isUWhiteSpace(ch))
            continue;
        out.append(without, static_cast<std::size_t>(at), static_cast<std::size_t>(i - at));
    }
    return out;
}

using ObjectList = std::map<std::pair<std::string, std::string>, std::string>; // (type, name) -> normalised sql

// Reads triggers and views only. Tables and indexes are not part of this comparison; the two live
// indexes have their own check in ensure_live_indexes.
SqlResult<ObjectList> read_schema_objects(Connection& c)
{
    auto st = c.prepare("SELECT type, name, sql FROM sqlite_schema WHERE type IN ('trigger', 'view')");
    if (!st)
        return platform::err(st.error());
    ObjectList out;
    for (;;) {
        auto r = st->step();
        if (!r)
            return platform::err(r.error());
        if (!*r)
            break;
        out[{ st->text(0), st->text(1) }] = normalise_definition(st->text(2));
    }
    return out;
}

// The triggers and views that the steps up to a version leave behind, made
// once per version on a private in-memory database.
LibResult<ObjectList> expected_objects(int64_t version)
{
    // The lock is held while a list is built, so a second thread asking for the same version waits
    // and then finds it. A failed build stores nothing, and the next call tries again.
    static std::mutex mutex;
    static std::map<int64_t, ObjectList> made;
    std::lock_guard lock(mutex);
    if (auto it = made.find(version); it != made.end())
        return it->second;
    auto c = ZB_TRY(Connection::open(":memory:", SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX));
    // Has to come before the migrations, since step 4 already calls zb_ functions when it writes
    // its settings.
    ZB_TRY(register_text_functions(c));
    // Takes the first entries up to the version, so 14 runs steps 1 to 14. The caller must keep
    // the version between 1 and the number of steps.
    ZB_TRY(run_migrations(c, 0, std::span<const MigrationStep>(STEPS, static_cast<std::size_t>(version))));
    auto list = ZB_TRY(read_schema_objects(c));
    made[version] = list;
    return list;
}

} // namespace

std::span<const MigrationStep> migration_steps() { return STEPS; }

// Gives the script text of steps 4 and 25; other versions get an empty view, which a caller has to
// expect.
std::string_view step_script(int64_t version)
{
    switch (version) {
    case 4:
        return STEP4;
    case 25:
        return STEP25;
    default:
        return {};
    }
}

// Either all outstanding steps take effect or none does. From version 14 with the full list, steps
// 15 to 28 run and user_version becomes 28. The connection must not be inside a transaction
// already, because BEGIN would fail.
LibResult<void> run_migrations(Connection& c, int64_t from_version, std::span<const MigrationStep> steps)
{
    // The steps rewrite whole tables and build indexes in one transaction; a
    // larger page cache for that while keeps them from spilling to the WAL.
    const int64_t cache = ZB_TRY(sql::query_i64(c, "PRAGMA cache_size")).value_or(-2000);
    // A negative cache_size is a size in KiB, so this is 128 MiB, in place of the usual -2000,
    // about 2 MiB.
    ZB_TRY(c.exec("PRAGMA cache_size = -131072"));
    // The destructor puts the former cache size back on each way out, including the early returns
    // inside ZB_TRY.
    struct Restore {
        Connection& c;
        int64_t cache;
        ~Restore() { (void)c.exec("PRAGMA cache_size = " + std::to_string(cache)); }
    } restore { c, cache };
    // IMMEDIATE takes the write lock at the start, so another writer makes this fail here and not
    // halfway through the steps.
    ZB_TRY(c.exec("BEGIN IMMEDIATE"));
    // Undoes the steps that had already run, so the database stays at its former version and the
    // migration can be started again.
    auto fail = [&](const sql::SqlError& e) -> LibResult<void> {
        c.rollback_if_open();
        return platform::err(map_sqlite_error(e));
    };
    for (const auto& step : steps) {
        if (step.version <= from_version)
            continue;
        if (auto r = step.operation(c); !r)
            return fail(r.error());
        kill_point("migration.step");
    }
    // The version is written inside the transaction and is rolled back with the steps. It comes
    // from the last entry of the list, so a shorter list stores a lower version; an empty list
    // stores from_version again.
    int64_t last = steps.empty() ? from_version : steps.back().version;
    if (auto r = c.exec("PRAGMA user_version = " + std::to_string(last)); !r)
        return fail(r.error());
    if (auto r = c.exec("COMMIT"); !r) {
        c.rollback_if_open();
        return platform::err(map_sqlite_error(r.error()));
    }
    return {};
}

bool same_index_definition(std::string_view a, std::string_view b) { return normalise_definition(a) == normalise_definition(b); }

sql::SqlResult<std::optional<std::string>> table_sql(Connection& c, std::string_view table)
{
    return sql::query_text(c, "SELECT sql FROM sqlite_schema WHERE type = 'table' AND name = ?1", table);
}

sql::SqlResult<std::optional<std::string>> index_sql(Connection& c, std::string_view index)
{
    return sql::query_text(c, "SELECT sql FROM sqlite_schema WHERE type = 'index' AND name = ?1", index);
}

// Despite its name this changes nothing: it reports whether the index exists with the expected
// definition. A missing index gives false. ensure_live_indexes does the repair.
LibResult<bool> ensure_zerez_live_index(Connection& c)
{
    auto text = ZB_TRY(index_sql(c, "zerez_live"));
    return text && same_index_definition(*text, ZEREZ_LIVE_SQL);
}

LibResult<bool> ensure_zerez_live_kind_index(Connection& c)
{
    auto text = ZB_TRY(index_sql(c, "zerez_live_kind"));
    return text && same_index_definition(*text, ZEREZ_LIVE_KIND_SQL);
}

// Creates the live indexes that are missing and replaces those whose definition differs. A
// database without a books table is left alone, as there is nothing to index yet.
LibResult<void> ensure_live_indexes(Connection& c)
{
    auto has_books = ZB_TRY(sql::query_i64(c, "SELECT EXISTS (SELECT 1 FROM sqlite_schema WHERE type = 'table' AND name = 'books')"));
    if (!has_books.value_or(0))
        return {};
    auto check = [&](std::string_view name, std::string_view expected) -> LibResult<void> {
        // Existence is asked apart from the text, because an empty result from index_sql alone
        // would not tell a missing index from one without stored SQL. The latter has to be dropped
        // before it can be created.
        auto exists = ZB_TRY(sql::query_i64(c, "SELECT count(*) FROM sqlite_schema WHERE type = 'index' AND name = ?1", name));
        auto text = ZB_TRY(index_sql(c, name));
        if (!exists.value_or(0)) {
            ZB_TRY(c.exec(expected));
            return {};
        }
        if (text && same_index_definition(*text, expected))
            return {};
        // An index cannot be altered, and creating it under a name in use fails, so the old one is
        // dropped first.
        ZB_TRY(c.exec("DROP INDEX " + quote_identifier(name) + "; " + std::string(expected) + ";"));
        return {};
    };
    ZB_TRY(check("zerez_live", ZEREZ_LIVE_SQL));
    // Before step 22 books has no kind column, and creating an index on it would fail.
    if (ZB_TRY(column_exists(c, "books", "kind")))
        ZB_TRY(check("zerez_live_kind", ZEREZ_LIVE_KIND_SQL));
    return {};
}

// Version 0 or below has no steps behind it and passes. A version above SCHEMA_VERSION is refused
// before expected_objects could be asked for steps that do not exist.
LibResult<void> check_schema_objects(Connection& c, int64_t version)
{
    if (version <= 0)
        return {};
    if (version > SCHEMA_VERSION)
        return platform::err(LibraryError(ErrorKind::foreign));
    auto expected = ZB_TRY(expected_objects(version));
    auto found = ZB_TRY(read_schema_objects(c));
    // The maps must be equal, so a missing trigger or view, an additional one and one with
    // different text are all reported as foreign.
    if (found != expected)
        return platform::err(LibraryError(ErrorKind::foreign));
    return {};
}

// Answers from the schema itself and not from user_version. A query that fails counts as the
// feature being absent, so readers take their plainer path instead of reporting an error.
bool probe_feature(Connection& c, Feature f)
{
    auto col = [&](const char* table, const char* column) {
        auto r = column_exists(c, table, column);
        return r && *r;
    };
    switch (f) {
    case Feature::zerez_kind:
        return col("books", "kind");
    case Feature::files_has_cover:
        return col("files", "has_cover");
    case Feature::zerez_sort_pos:
        return col("books", "sort_pos");
    case Feature::collections_book_kind:
        return col("collections", "book_kind");
    // The name of the index is enough here; its definition is not compared, unlike in the two live
    // checks below.
    case Feature::zerez_by_title_kind: {
        auto r = index_sql(c, "zerez_by_title_kind");
        if (!r)
            return false;
        auto n = sql::query_i64(c, "SELECT count(*) FROM sqlite_schema WHERE type = 'index' AND name = 'zerez_by_title_kind'");
        return n && n->value_or(0) > 0;
    }
    case Feature::zerez_kind_and_rating:
        return col("books", "kind") && col("books", "rating");
    // True only if the definition matches as well, so an index with the right name but other
    // columns or another condition does not count.
    case Feature::zerez_live_ok: {
        auto r = ensure_zerez_live_index(c);
        return r && *r;
    }
    case Feature::zerez_live_kind_ok: {
        auto r = ensure_zerez_live_kind_index(c);
        return r && *r;
    }
    }
    return false;
}

// If m_known is set, it gives the answer and this object's own cells stay unused.
bool ReadContext::has(Feature f)
{
    if (m_known)
        return m_known->has(f);
    // A negative cell means not yet asked. The answer is then kept as 1 or 0, so each feature is
    // probed once at most, and a change to the schema after that is not noticed by this object.
    auto& cell = m_cells[static_cast<std::size_t>(f)];
    if (cell < 0)
        cell = probe_feature(m_c, f) ? 1 : 0;
    return cell == 1;
}

} // namespace library
