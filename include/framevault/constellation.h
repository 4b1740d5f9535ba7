// Constellation mode mirrors the index into a document database and moves
// finished dat files to a file store. The library forms every document, filter
// and path; the host supplies the two clients that carry them out.
//
// For both clients: texts are zero-terminated UTF-8 and valid only during the
// call, results are 1 for success and 0 for failure, and calls come from
// several threads at once. A client never calls back into the library, and it
// gives up on an unreachable peer instead of blocking for good. An exception
// that leaves a client counts as a failure.
#pragma once

#include <cstdint>

#include "framevault/export.h"
#include "framevault/types.h"

class IFramevault;

// A set of documents. Both names are at most 31 characters of letters, digits,
// '_' and '.'. A collection that nobody has written to is empty, not missing.
struct FV_Collection {
  const char* database;
  const char* name;
};

// Every text is one JSON object whose numbers are integers, exact in 64 signed
// bits, and whose keys are at most 15 characters of letters, digits and '_':
//
//   document    {"date":20170605,"hour":7}     flat; at most 511 characters
//   filter      {"date":20170605,"hour":{"$gte":7},"hour":{"$lt":9}}
//   projection  {"_id":0} or {"_id":0,"datId":1}
//   keys        {"datId":1,"sectionIdx":1}     1 is ascending, the only order
//
// A member of a filter is a value that the document's must equal, or an object
// of one comparison: "$lt", "$lte", "$gt" or "$gte". All members must hold,
// also where a key is named twice. A document that lacks the key does not match.
//
// Every document has "ZAVO", and its channel in "serverIDH", "serverIDL",
// "deviceID" and "streamID". All filters but {"ZAVO":1} name one channel by
// equality on these. Keys do not repeat them, so a client should put them in
// front of each index that it builds.
struct FV_FindRequest {
  const char* filter;
  // Keys given 1 are the only ones returned; without any, all are. "_id":0
  // leaves out the identifier, if the database keeps one.
  const char* projection;
  // The keys to order by, whether projected or not; null for any order.
  const char* sort;
  // The most documents to return, counted after sorting; 0 for all. There is no
  // cursor: the next page is a new find whose filter starts behind this one.
  uint32_t limit;
};

// Receives the documents of one find, one by one, on the thread that called it.
class IDocumentSink {
 public:
  // Keys may come in any order. Does not call the database. Returns 0 to
  // abandon the find, which then fails.
  virtual int OnDocument(const char* document) = 0;

 protected:
  ~IDocumentSink() = default;
};

// An operation sees the effect of every one that returned before it began.
// A text outside the grammar above fails the operation and changes nothing.
class IDocumentDatabase {
 public:
  virtual ~IDocumentDatabase() = default;

  // Bits 2 and 3 of "ConstellationCtrlFlags", handed over at each set-up, for a
  // client that keeps a log: from 0 (everything) to 3 (errors only).
  virtual void SetLogLevel(int /*level*/) {}

  // Makes finds by `keys` fast. The index is not unique; one that exists
  // already is a success.
  virtual int EnsureIndex(const FV_Collection& collection, const char* keys) = 0;

  // Hands the matching documents to `sink`. Sets `*complete` to 0 when the limit
  // kept a match back and to 1 otherwise. No match is a success. A database
  // that cannot answer in full must fail: the library drops the channels that
  // a successful find does not list. A query that a failed find leaves without
  // its answer returns 0.
  virtual int Find(const FV_Collection& collection, const FV_FindRequest& request,
                   IDocumentSink& sink, int* complete) = 0;

  // Adds one document, even if an equal one exists.
  virtual int Insert(const FV_Collection& collection, const char* document) = 0;

  // On success no document matches `filter` any more.
  virtual int DeleteAll(const FV_Collection& collection, const char* filter) = 0;
};

// An open file of the store. A client derives its own handle from this. One
// thread uses a handle at a time, and gives it to `cclose` exactly once.
class FV_StoreFile {
 protected:
  ~FV_StoreFile() = default;
};

// Store paths are full paths under the store's root, of the form
// <root>/<server>/<channel>/<day>/<hour>/<dat name>. The library makes and
// removes those folders itself, with ordinary file calls; the client makes none.
class IFileStore {
 public:
  virtual ~IFileStore() = default;

  // Prepares to write `storePath`; null on failure. Until a write succeeds,
  // whatever lies at that path stays as it is.
  virtual FV_StoreFile* copen_write(const char* storePath) = 0;

  // Puts the whole local file at the handle's path, replacing any file there.
  // It appears whole or not at all, and is durable when the call succeeds. At
  // most one write is made through a handle.
  virtual int cwrite(FV_StoreFile* file, const char* localPath) = 0;

  // `cwrite`, then removes the local file. A failed write leaves it in place.
  virtual int cwrite_b(FV_StoreFile* file, const char* localPath) = 0;

  // Null when `storePath` is missing or cannot be read.
  virtual FV_StoreFile* copen_read(const char* storePath) = 0;

  // Makes or replaces `localPath` with exactly the `size` bytes from `offset`.
  // Fails when the file holds fewer. The caller removes the local file.
  virtual int cread(FV_StoreFile* file, uint64_t offset, uint32_t size, const char* localPath) = 0;

  // Ends a transfer, in either direction, and frees the handle.
  virtual void cclose(FV_StoreFile* file) = 0;

  // Makes or replaces `localPath` with the whole file. After a failure the
  // caller removes what was written.
  virtual int cfetch(const char* storePath, const char* localPath) = 0;
};

// Gives the library its clients, before the recording service is set up. The
// host keeps owning them, and keeps them alive until they are replaced or the
// library is destroyed. Dats go under "<storeBaseFolder>/vd", or "vd_test" in
// test mode. The library never creates these two, so that it cannot fill the
// mount point of a store that is not mounted.
//
// Returns 0 and changes nothing while the recording service runs, for a null
// argument, and for a folder that is empty or too long for the dats' paths. A
// set-up made with earlier clients can no longer be started. Returns only when
// no call into the clients that it replaces runs any more, so that the host may
// free them then: it waits for each FetchConstellationDat that began before it,
// as long as that takes the store's cfetch to give up or finish. While it waits
// the other calls into the library go on, so a cfetch may wait for one of them.
FV_API int FV_SetConstellationClients(IFramevault* library, IDocumentDatabase* database,
                                      IFileStore* store, const ZaChar* storeBaseFolder);

// Runs the section analyzer over a text file that holds one "video_index"
// document on each line, in any order. The statistics go to the folder "Log"
// beside the host's executable, which must exist. A number is read as atoi reads
// it: its leading digits count and what follows them is ignored. Returns 1 when
// every line was analysed.
FV_API int CN_AnalyzeSectionMsg(const ZaChar* path, int perChannelSegments);
