#pragma once
// The service's records and rules, one store per domain (declared in model/, each defined
// beside its header): settings, users, the catalogue (plants to devices, change requests),
// objects (blobs and trees), components (locks, heads) and commits (history, drift, new
// versions). Each store owns its tables; `records` builds the forms the client reads.
//
// Locking. The stores share one SQLite connection, which carries one transaction at a time,
// so there is one lock: the connection's, held by an Access (Database::access()).
// - A store's operation that takes no Access takes the lock once, at its start, and holds it
//   to its end (sign-in and the structured-text comparison let it go before their slow part,
//   which reads no table). It writes in one transaction, whichever stores' tables it touches:
//   a check-in stores blobs and trees, writes the commit, moves the component's head and
//   releases its lock together or not at all.
// - A member that takes an `Access&` runs under its caller's lock and transaction and never
//   locks. These are the only members one store calls on another (commits → components →
//   catalogue; commits → objects, users) and the only ones the demonstration data calls.
//   A member that takes no Access is never called with one held.
// So no thread holds two locks or waits for its own (an Access taken twice on one thread
// throws instead), and no lock order can deadlock.
#include "model/catalogue.hpp"
#include "model/commits.hpp"
#include "model/components.hpp"
#include "model/objects.hpp"
#include "model/schema.hpp"
#include "model/types.hpp"
#include "model/users.hpp"
#include "service_error.hpp"

namespace devservice {

class Model {
 public:
  // Creates the tables that are missing.
  explicit Model(Database& db);
  Model(const Model&) = delete;
  Model& operator=(const Model&) = delete;

  // Seeds the demonstration data unless it is there already; answers what it did.
  Json import_demo_data();

  SettingStore settings;
  UserStore users;
  CatalogueStore catalogue;
  ObjectStore objects;
  ComponentStore components;
  CommitStore commits;

 private:
  Database& db_;
};

}  // namespace devservice
