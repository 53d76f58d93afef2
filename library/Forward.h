#pragma once
// The library layer's types, for headers that only pass them along.

namespace library {

namespace sql {
class Connection;
class Statement;
struct SqlError;
} // namespace sql

struct LibraryError;
struct LibraryHandle;
struct LibraryNames;
class LibraryLock;
class LibraryPool;
class PooledConnection;
struct LockInfo;
struct LockHolder;
struct SharedLock;
struct BookMeta;
struct BookRecord;
struct FileRecord;
struct ReadingState;
struct ProvenanceEntry;
struct BookEdit;
struct BookChange;
struct BookSnapshot;
struct UndoHistory;
struct BackupInfo;
struct IntegrityReport;
struct FolderScan;

} // namespace library
