// pellucor-service: the web services of the Pellucor desktop tool, on one address.
//
//   pellucor-service [serve] [options]     serve the three sites (Ctrl-C stops)
//   pellucor-service import [--data DIR] FILE...
//                                          check .torrent files and add them to the store
//   pellucor-service migrate --from STORE --to STORE
//                                          copy every torrent of one store into another
//   pellucor-service check [--store STORE]  the store's consistency check
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/signal_set.hpp>
#include <boost/asio/steady_timer.hpp>

#include "service/demo_seed.h"
#include "service/http_server.h"
#include "service/resolver.h"
#include "service/sites.h"
#include "service/store.h"

namespace {

using namespace pellucor::service;

const char kUsage[] =
    "usage: pellucor-service [serve] [options]\n"
    "       pellucor-service import [--data DIR] [--store STORE] FILE...\n"
    "       pellucor-service migrate --from STORE --to STORE\n"
    "       pellucor-service check [--data DIR] [--store STORE]\n"
    "options:\n"
    "  --listen ADDR:PORT          address to serve on (127.0.0.1:8600)\n"
    "  --data DIR                  the service's directory: the SQLite store, the DHT state and\n"
    "                              the demo (./pellucor-data)\n"
    "  --store STORE               sqlite:PATH (DATA/torrents.sqlite) or\n"
    "                              postgresql://USER[:PASSWORD]@HOST[:PORT]/DATABASE, a store\n"
    "                              several instances share\n"
    "  --db-connections N          PostgreSQL connections of this instance at most (4)\n"
    "  --lookup-lease SECONDS      PostgreSQL: how long a lookup's lease lasts unless its\n"
    "                              instance renews it: how long the others wait for one that\n"
    "                              died (10)\n"
    "  --site-tag TAG              the tag in download names (pellucor.local)\n"
    "  --resolve-timeout SECONDS   how long to look for metadata in the swarm (20)\n"
    "  --max-fetches N             swarm lookups at once (16)\n"
    "  --max-metadata BYTES        largest info dictionary accepted (31457280, 30 MiB)\n"
    "  --public-dht                join the public BitTorrent swarm: the DHT starts from the\n"
    "                              well-known routers, peers are accepted on all interfaces\n"
    "  --peer-port PORT            port for peers (6881 with --public-dht; else any, loopback)\n"
    "  --dht-bootstrap H:P,...     DHT nodes to start from, names allowed (replaces the\n"
    "                              routers of --public-dht; default without it: none, so the\n"
    "                              DHT starts empty)\n"
    "  --no-dht                    no DHT; only --peer, --trackers and the demo seed are asked\n"
    "  --peer H:P,...              peers to ask for metadata directly\n"
    "  --trackers FILE             announce URLs every lookup asks, one a line, a blank line\n"
    "                              between tiers; fetched torrents carry them\n"
    "  --advert-picture FILE       the advert picture (with --advert-link: advert on)\n"
    "  --advert-link URL           where a click on the advert leads\n"
    "  --no-advert                 no advert, whatever else is given\n"
    "  --demo                      make a demo torrent under DATA/demo, seed it on loopback\n"
    "                              and print its magnet link\n";

std::vector<std::string> SplitList(const std::string& s) {
  std::vector<std::string> items;
  std::stringstream in(s);
  for (std::string item; std::getline(in, item, ',');)
    if (!item.empty()) items.push_back(item);
  return items;
}

bool ReadFile(const std::string& path, std::string* bytes) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::ostringstream out;
  out << in.rdbuf();
  *bytes = out.str();
  return static_cast<bool>(in) || in.eof();
}

// The store at `location`; empty: the SQLite file in `dataDir`.
std::unique_ptr<Store> OpenStore(const std::string& location, const std::string& dataDir,
                                 const StoreOptions& options = {}) {
  std::error_code ec;
  if (location.empty()) std::filesystem::create_directories(dataDir, ec);
  std::string error;
  auto store = Store::Open(location.empty() ? "sqlite:" + dataDir + "/torrents.sqlite" : location,
                           &error, options);
  if (!store) std::cerr << "pellucor-service: " << error << "\n";
  return store;
}

// One announce URL a line; a blank line ends a tier; "#" starts a comment line.
bool ReadTrackers(const std::string& path, std::vector<std::vector<std::string>>* tiers) {
  std::string text;
  if (!ReadFile(path, &text)) return false;
  std::stringstream in(text);
  tiers->assign(1, {});
  for (std::string line; std::getline(in, line);) {
    const size_t start = line.find_first_not_of(" \t\r");
    const size_t end = line.find_last_not_of(" \t\r");
    line = start == std::string::npos ? "" : line.substr(start, end - start + 1);
    if (line.empty()) {
      if (!tiers->back().empty()) tiers->emplace_back();
    } else if (line[0] != '#') {
      tiers->back().push_back(line);
    }
  }
  if (tiers->back().empty()) tiers->pop_back();
  return true;
}

// Writes through a temporary file and a rename, so a crash leaves the old file or the new one.
bool WriteFileAtomically(const std::string& path, const std::string& bytes) {
  const std::string temporary = path + ".new";
  {
    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!out.flush()) return false;
  }
  std::error_code ec;
  std::filesystem::rename(temporary, path, ec);
  return !ec;
}

std::string JoinList(const std::vector<std::string>& items) {
  std::string out;
  for (const std::string& item : items) out += (out.empty() ? "" : ",") + item;
  return out.empty() ? "(none)" : out;
}

int Import(Store& store, const std::vector<std::string>& files) {
  int failed = 0;
  for (const std::string& file : files) {
    std::string bytes, error;
    TorrentMeta meta;
    if (!ReadFile(file, &bytes)) {
      std::cerr << file << ": cannot be read\n";
      ++failed;
    } else if (!store.Add(bytes, "import", &error, &meta)) {
      std::cerr << file << ": " << error << "\n";
      ++failed;
    } else {
      std::cout << meta.infoHash << "  " << meta.name << "\n";
    }
  }
  return failed ? 1 : 0;
}

// Copies every torrent of `from` into `to` with its source and date; one already in `to` is kept
// when its bytes are the same, and reported when they differ. Running it again after an
// interruption goes on where it stopped.
int Migrate(Store& from, Store& to) {
  int64_t copied = 0, present = 0, failed = 0;
  std::string error;
  const bool read = from.ForEach(
      [&](const StoredTorrent& t) {
        std::string message;
        if (const std::optional<StoredTorrent> there = to.Find(t.meta.infoHash)) {
          if (there->bytes == t.bytes) {
            ++present;
          } else {
            std::cerr << t.meta.infoHash << ": stored with other bytes in the target; kept\n";
            ++failed;
          }
        } else if (!to.Add(t.bytes, t.source, &message, nullptr, t.addedAt)) {
          std::cerr << t.meta.infoHash << ": " << message << "\n";
          ++failed;
        } else {
          ++copied;
        }
        return true;
      },
      &error);
  if (!read) {
    std::cerr << "pellucor-service: reading the source failed: " << error << "\n";
    ++failed;
  }
  std::cout << copied << " copied, " << present << " already there, " << failed << " failed; "
            << to.Count() << " torrents in the target" << std::endl;
  return failed ? 1 : 0;
}

int Check(Store& store) {
  std::vector<std::string> problems;
  const bool ok = store.Check(&problems);
  for (const std::string& problem : problems) std::cout << problem << "\n";
  std::cout << (ok ? "ok" : "problems found") << ": " << store.Count() << " torrents" << std::endl;
  return ok ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  std::string command = "serve";
  if (!args.empty() &&
      (args[0] == "serve" || args[0] == "import" || args[0] == "migrate" || args[0] == "check")) {
    command = args[0];
    args.erase(args.begin());
  }
  std::string listen = "127.0.0.1:8600", dataDir = "pellucor-data", advertPicture;
  SiteSettings site;
  ResolverSettings resolverSettings;
  bool noAdvert = false, demo = false, publicDht = false, bootstrapGiven = false;
  int peerPort = -1;
  std::string trackersFile, storeLocation, migrateFrom, migrateTo;
  StoreOptions storeOptions;
  LeaseSettings leaseSettings;
  std::vector<std::string> files;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    auto value = [&]() -> std::string {
      if (i + 1 >= args.size()) {
        std::cerr << "pellucor-service: " << a << " needs a value\n" << kUsage;
        std::exit(2);
      }
      return args[++i];
    };
    if (a == "--listen")
      listen = value();
    else if (a == "--data")
      dataDir = value();
    else if (a == "--store")
      storeLocation = value();
    else if (a == "--db-connections")
      storeOptions.connections = std::atoi(value().c_str());
    else if (a == "--lookup-lease")
      leaseSettings.leaseMilliseconds = std::atoi(value().c_str()) * 1000;
    else if (a == "--from" && command == "migrate")
      migrateFrom = value();
    else if (a == "--to" && command == "migrate")
      migrateTo = value();
    else if (a == "--site-tag")
      site.siteTag = value();
    else if (a == "--resolve-timeout")
      resolverSettings.timeoutSeconds = std::atoi(value().c_str());
    else if (a == "--max-fetches")
      resolverSettings.maxParallel = std::atoi(value().c_str());
    else if (a == "--max-metadata")
      resolverSettings.maxMetadataBytes = std::atoi(value().c_str());
    else if (a == "--public-dht")
      publicDht = true;
    else if (a == "--peer-port")
      peerPort = std::atoi(value().c_str());
    else if (a == "--trackers")
      trackersFile = value();
    else if (a == "--dht-bootstrap") {
      resolverSettings.dhtBootstrap = SplitList(value());
      bootstrapGiven = true;
    } else if (a == "--no-dht")
      resolverSettings.dht = false;
    else if (a == "--peer")
      resolverSettings.peers = SplitList(value());
    else if (a == "--advert-picture")
      advertPicture = value();
    else if (a == "--advert-link")
      site.advertLink = value();
    else if (a == "--no-advert")
      noAdvert = true;
    else if (a == "--demo")
      demo = true;
    else if (a == "--help" || a == "-h") {
      std::cout << kUsage;
      return 0;
    } else if (command == "import" && a.rfind("--", 0) != 0) {
      files.push_back(a);
    } else {
      std::cerr << "pellucor-service: unknown argument " << a << "\n" << kUsage;
      return 2;
    }
  }
  if (storeOptions.connections <= 0 || leaseSettings.leaseMilliseconds <= 0) {
    std::cerr << "pellucor-service: --db-connections and --lookup-lease must be above 0\n";
    return 2;
  }
  if (command == "import") {
    if (files.empty()) {
      std::cerr << kUsage;
      return 2;
    }
    auto store = OpenStore(storeLocation, dataDir);
    return store ? Import(*store, files) : 1;
  }
  if (command == "migrate") {
    if (migrateFrom.empty() || migrateTo.empty()) {
      std::cerr << "pellucor-service: migrate needs --from and --to\n" << kUsage;
      return 2;
    }
    auto from = OpenStore(migrateFrom, dataDir);
    auto to = from ? OpenStore(migrateTo, dataDir) : nullptr;
    return to ? Migrate(*from, *to) : 1;
  }
  if (command == "check") {
    auto store = OpenStore(storeLocation, dataDir);
    return store ? Check(*store) : 1;
  }

  if (resolverSettings.timeoutSeconds <= 0 || resolverSettings.maxParallel <= 0 ||
      resolverSettings.maxMetadataBytes <= 0) {
    std::cerr << "pellucor-service: --resolve-timeout, --max-fetches and --max-metadata must be"
                 " above 0\n";
    return 2;
  }
  if (publicDht && !resolverSettings.dht) {
    std::cerr << "pellucor-service: --public-dht and --no-dht exclude each other\n";
    return 2;
  }
  if (peerPort == 0 || peerPort > 65535 || (peerPort < 0 && peerPort != -1)) {
    std::cerr << "pellucor-service: --peer-port must be 1 to 65535\n";
    return 2;
  }
  if (!trackersFile.empty() && !ReadTrackers(trackersFile, &resolverSettings.trackers)) {
    std::cerr << "pellucor-service: cannot read " << trackersFile << "\n";
    return 1;
  }
  if (publicDht) {
    if (!bootstrapGiven) resolverSettings.dhtBootstrap = kPublicDhtRouters;
    const std::string port = std::to_string(peerPort > 0 ? peerPort : 6881);
    resolverSettings.listenInterfaces = "0.0.0.0:" + port + ",[::]:" + port;
  } else if (peerPort > 0) {
    resolverSettings.listenInterfaces = "127.0.0.1:" + std::to_string(peerPort);
  }
  if (site.advertLink.find_first_of("\r\n") != std::string::npos) {
    std::cerr << "pellucor-service: the advert link must be one line\n";
    return 2;
  }
  if (!noAdvert && !advertPicture.empty()) {
    if (!ReadFile(advertPicture, &site.advertPicture)) {
      std::cerr << "pellucor-service: cannot read " << advertPicture << "\n";
      return 1;
    }
    site.advert = true;
  }
  const size_t colon = listen.rfind(':');
  const std::string host = colon == std::string::npos ? listen : listen.substr(0, colon);
  const int port = colon == std::string::npos ? 8600 : std::atoi(listen.c_str() + colon + 1);
  if (port < 0 || port > 65535) {
    std::cerr << "pellucor-service: bad port in " << listen << "\n";
    return 2;
  }

  auto store = OpenStore(storeLocation, dataDir, storeOptions);
  if (!store) return 1;
  std::unique_ptr<DemoSeed> seed;
  if (demo) {
    std::string error;
    seed = DemoSeed::Start(dataDir + "/demo", &error);
    if (!seed) {
      std::cerr << "pellucor-service: " << error << "\n";
      return 1;
    }
    resolverSettings.peers.push_back(seed->Peer());
  }

  // The DHT's routing table of the last run, so that a restart finds nodes at once.
  const std::string dhtStatePath = dataDir + "/dht-state.dat";
  if (resolverSettings.dht) ReadFile(dhtStatePath, &resolverSettings.dhtState);
  const bool warm = !resolverSettings.dhtState.empty();

  boost::asio::io_context io(1);
  Resolver resolver(io, resolverSettings);
  auto saveDhtState = [&] {
    const std::string state = resolver.DhtState();
    if (!state.empty() && !WriteFileAtomically(dhtStatePath, state))
      std::cerr << "pellucor-service: cannot write " << dhtStatePath << "\n";
  };
  boost::asio::steady_timer saveTimer(io);
  std::function<void()> scheduleSave = [&] {
    saveTimer.expires_after(std::chrono::minutes(5));
    saveTimer.async_wait([&](const boost::system::error_code& error) {
      if (error) return;
      saveDhtState();
      scheduleSave();
    });
  };
  if (resolverSettings.dht) scheduleSave();
  std::string leaseError;
  std::unique_ptr<LookupLeases> leases = store->OpenLeases(
      leaseSettings, [&io](std::function<void()> task) { boost::asio::post(io, std::move(task)); },
      &leaseError);
  if (!leases && !leaseError.empty()) {
    std::cerr << "pellucor-service: " << leaseError << "\n";
    return 1;
  }
  Sites sites(*store, &resolver, site, leases.get());
  HttpServer server(io, {}, [&sites](const Request& r, Responder respond) {
    sites.Handle(r, std::move(respond));
  });
  std::string error;
  if (!server.Listen(host.empty() ? "127.0.0.1" : host, static_cast<uint16_t>(port), &error)) {
    std::cerr << "pellucor-service: " << error << "\n";
    return 1;
  }
  boost::asio::signal_set signals(io, SIGINT, SIGTERM);
  signals.async_wait([&](const boost::system::error_code&, int) {
    server.Stop();
    saveTimer.cancel();
    if (resolverSettings.dht) saveDhtState();
    io.stop();
  });
  std::cout << "pellucor-service: serving http://" << host << ":" << server.Port()
            << "  (store: " << (storeLocation.empty() ? dataDir : Store::Shown(storeLocation))
            << ", " << store->Count() << " torrents" << (leases ? ", lookups leased" : "") << ")"
            << std::endl;
  std::cout << "swarm: " << (publicDht ? "public" : "loopback/private") << ", peers on "
            << resolverSettings.listenInterfaces << ", DHT "
            << (resolverSettings.dht ? "from " + JoinList(resolverSettings.dhtBootstrap) +
                                           (warm ? " and the saved routing table" : "")
                                     : std::string("off"))
            << ", " << resolverSettings.trackers.size() << " tracker tiers" << std::endl;
  if (seed)
    std::cout << "demo seed on " << seed->Peer()
              << "\ndemo magnet link (paste it into Pellucor):\n  " << seed->MagnetLink()
              << std::endl;
  io.run();
  return 0;
}
