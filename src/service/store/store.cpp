// What both store back ends share: the choice of back end, the torrent check before a write,
// the file-list encoding of a row and the consistency check.
#include "service/store/store.h"

#include <ctime>
#include <map>
#include <set>
#include <utility>

#include "service/core/log.h"

namespace pellucor::service {
namespace {

bool StartsWith(std::string_view text, std::string_view prefix) {
  return text.substr(0, prefix.size()) == prefix;
}

bool IsPostgresql(std::string_view location) {
  return StartsWith(location, "postgresql://") || StartsWith(location, "postgres://");
}

}  // namespace

std::unique_ptr<Store> Store::Open(const std::string& location, std::string* error,
                                   const StoreOptions& options) {
  if (IsPostgresql(location)) return OpenPostgresqlStore(location, options, error);
  constexpr std::string_view kSqlite = "sqlite:";
  const std::string path =
      StartsWith(location, kSqlite) ? location.substr(kSqlite.size()) : location;
  if (path.empty()) {
    if (error) *error = "no path for the SQLite store in \"" + location + "\"";
    return nullptr;
  }
  return OpenSqliteStore(path, error);
}

std::string Store::Shown(const std::string& location) {
  if (!IsPostgresql(location)) return location;
  std::string shown = location;
  // postgresql://user:password@host/db → postgresql://user:***@host/db
  const size_t authority = shown.find("://") + 3;
  const size_t at = shown.find('@', authority);
  const size_t slash = shown.find('/', authority);
  if (at != std::string::npos && (slash == std::string::npos || slash > at)) {
    const size_t colon = shown.find(':', authority);
    if (colon != std::string::npos && colon < at)
      shown = shown.substr(0, colon + 1) + "***" + shown.substr(at);
  }
  // …/db?sslmode=require&password=secret → …/db?sslmode=require&password=***
  const size_t query = shown.find('?');
  for (size_t at = query; at != std::string::npos && at < shown.size();
       at = shown.find('&', at + 1)) {
    constexpr std::string_view kKey = "password=";
    if (shown.compare(at + 1, kKey.size(), kKey) != 0) continue;
    const size_t value = at + 1 + kKey.size();
    const size_t end = shown.find('&', value);
    shown.replace(value, (end == std::string::npos ? shown.size() : end) - value, "***");
  }
  return shown;
}

bool Store::Add(std::string_view torrentBytes, const std::string& source, std::string* error,
                TorrentMeta* meta, int64_t addedAt) {
  std::string why;
  const std::optional<TorrentMeta> described = DescribeTorrent(torrentBytes, &why);
  if (!described) {
    if (error) *error = "not a valid torrent file: " + why;
    return false;
  }
  if (addedAt == 0) addedAt = static_cast<int64_t>(std::time(nullptr));
  if (!Insert(*described, torrentBytes, source, addedAt, error)) return false;
  if (meta) *meta = *described;
  return true;
}

bool Store::Check(std::vector<std::string>* problems) {
  bool ok = CheckEngine(problems);
  auto problem = [&](const std::string& line) {
    problems->push_back(line);
    ok = false;
  };
  std::map<std::string, std::string> wantedAliases;  // alias → key, from the rows' bytes
  std::set<std::string> keys;
  std::string error;
  const bool read = ForEach(
      [&](const StoredTorrent& row) {
        const std::string& key = row.meta.infoHash;
        keys.insert(key);
        const std::optional<TorrentMeta> meta = DescribeTorrent(row.bytes);
        if (!meta) {
          problem(key + ": the stored bytes are not a torrent the store accepts");
          return true;
        }
        if (meta->infoHash != key) problem(key + ": the bytes hash to " + meta->infoHash);
        if (meta->name != row.meta.name) problem(key + ": the name differs from the bytes'");
        if (meta->totalSize != row.meta.totalSize)
          problem(key + ": the size differs from the bytes'");
        if (EncodeFiles(meta->files) != EncodeFiles(row.meta.files))
          problem(key + ": the file list differs from the bytes'");
        if (meta->infoHashV2 != row.meta.infoHashV2)
          problem(key + ": the v2 hash differs from the bytes'");
        if (meta->pieceLayers != row.meta.pieceLayers)
          problem(key + ": piece_layers differs from the bytes'");
        for (const std::string& alias : AliasesOf(*meta)) wantedAliases.emplace(alias, key);
        return true;
      },
      &error);
  if (!read) problem("reading the torrents failed: " + error);
  std::map<std::string, std::string> aliases;
  if (!ForEachAlias(
          [&](const std::string& alias, const std::string& key) { aliases.emplace(alias, key); },
          &error))
    problem("reading the aliases failed: " + error);
  for (const auto& [alias, key] : aliases) {
    if (!keys.count(key)) {
      problem("alias " + alias + " names " + key + ", which is not stored");
      continue;
    }
    const auto wanted = wantedAliases.find(alias);
    if (wanted == wantedAliases.end() || wanted->second != key)
      problem("alias " + alias + " names " + key + ", whose torrent has no such hash");
  }
  for (const auto& [alias, key] : wantedAliases)
    if (!aliases.count(alias)) problem(key + ": no alias " + alias);
  return ok;
}

std::unique_ptr<LookupLeases> Store::OpenLeases(const LeaseSettings&, Post, std::string*) {
  return nullptr;
}

void Store::ReportError(std::string_view during, std::string_view hash, const std::string& error) {
  Log(LogLevel::kError, "store_error", {{"hash", hash}, {"during", during}, {"error", error}});
  if (errorCounter_) errorCounter_();
}

void Store::ReadEnded(std::string_view hash, const std::string& error) {
  if (!error.empty()) ReportError("read", hash, error);
  std::lock_guard lock(readMutex_);
  readError_ = error;
}

bool Store::ReadFailing(std::string* error) const {
  std::lock_guard lock(readMutex_);
  if (readError_.empty()) return false;
  if (error) *error = readError_;
  return true;
}

bool Store::CheckEngine(std::vector<std::string>*) {
  return true;
}

std::string EncodeFiles(const std::vector<TorrentFile>& files) {
  std::string out;
  for (const TorrentFile& f : files) {
    out += std::to_string(f.size);
    out += '\t';
    for (char c : f.path) {
      switch (c) {
        case '\\':
          out += "\\\\";
          break;
        case '\n':
          out += "\\n";
          break;
        default:
          out += c;
      }
    }
    out += '\n';
  }
  return out;
}

bool DecodeFiles(std::string_view text, std::vector<TorrentFile>* files) {
  while (!text.empty()) {
    const size_t end = text.find('\n');
    if (end == std::string_view::npos) return false;
    const std::string_view line = text.substr(0, end);
    text.remove_prefix(end + 1);
    const size_t tab = line.find('\t');
    if (tab == 0 || tab == std::string_view::npos) return false;
    TorrentFile f;
    for (char c : line.substr(0, tab)) {
      if (c < '0' || c > '9') return false;
      f.size = f.size * 10 + (c - '0');
    }
    for (size_t i = tab + 1; i < line.size(); ++i) {
      if (line[i] != '\\') {
        f.path += line[i];
        continue;
      }
      if (++i == line.size()) return false;
      switch (line[i]) {
        case '\\':
          f.path += '\\';
          break;
        case 'n':
          f.path += '\n';
          break;
        default:
          return false;
      }
    }
    files->push_back(std::move(f));
  }
  return true;
}

std::vector<std::string> AliasesOf(const TorrentMeta& meta) {
  std::vector<std::string> aliases;
  if (meta.infoHashV2.empty()) return aliases;
  for (const std::string& alias : {meta.infoHashV2, meta.infoHashV2.substr(0, 40)})
    if (alias != meta.infoHash) aliases.push_back(alias);
  return aliases;
}

}  // namespace pellucor::service
