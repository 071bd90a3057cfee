/*
 * Carries out the store's operations through blocking libsecret calls on one connection. Each
 * operation starts by searching on service and account; find, modify and remove then act on the
 * first match, add requires that there is none, and replace deletes the matches before adding.
 * Modify and remove put the item's creator to the caller's check before changing anything. Items,
 * tables and secrets are held in owning pointers, so early returns release them.
 */
#include "platform/security/secret_service.h"

#include <libsecret/secret.h>

#include <string>

namespace security {
namespace {

// Items are matched by their attributes alone, so an item of the same service
// and account made by another client (such as `secret-tool store`) is found too.
const SecretSchema* schema() {
  static const SecretSchema kSchema = [] {
    // Zeroed first, so the slot after the last attribute has a null name, which ends the list for
    // libsecret.
    SecretSchema s{};
    s.name = "ombrel.keychain.GenericPassword";
    s.flags = SECRET_SCHEMA_DONT_MATCH_NAME;
    s.attributes[0] = {"service", SECRET_SCHEMA_ATTRIBUTE_STRING};
    s.attributes[1] = {"account", SECRET_SCHEMA_ATTRIBUTE_STRING};
    s.attributes[2] = {"creator", SECRET_SCHEMA_ATTRIBUTE_STRING};
    return s;
  }();
  return &kSchema;
}

struct Unref {
  void operator()(gpointer object) const { g_object_unref(object); }
};
template <class T>
using Ref = std::unique_ptr<T, Unref>;

struct HashUnref {
  void operator()(GHashTable* table) const { g_hash_table_unref(table); }
};
using Table = std::unique_ptr<GHashTable, HashUnref>;

struct ValueUnref {
  void operator()(SecretValue* value) const { secret_value_unref(value); }
};
using Value = std::unique_ptr<SecretValue, ValueUnref>;

// A call's error as a status; a locked item or collection would need a prompt.
OSStatus status_of(GError* error) {
  // Takes ownership of error and frees it, so callers must not use it afterwards. A null error
  // gives kNotAvailable.
  OSStatus status = g_error_matches(error, SECRET_ERROR, SECRET_ERROR_IS_LOCKED)
                        ? kInteractionNotAllowed
                        : kNotAvailable;
  g_clear_error(&error);
  return status;
}

// Attribute tables point into the texts they were made from.
Table attributes(const std::string& service, const std::string& account,
                 const std::string* creator = nullptr) {
  // Made without destroy functions, so the table frees neither keys nor values; the strings passed
  // in must outlive it.
  Table t(g_hash_table_new(g_str_hash, g_str_equal));
  g_hash_table_insert(t.get(), const_cast<char*>("service"), const_cast<char*>(service.c_str()));
  g_hash_table_insert(t.get(), const_cast<char*>("account"), const_cast<char*>(account.c_str()));
  if (creator) {
    g_hash_table_insert(t.get(), const_cast<char*>("creator"), const_cast<char*>(creator->c_str()));
  }
  return t;
}

std::string creator_of(SecretItem* item) {
  // The creator's text belongs to this table, so it is copied out before the table goes. An item
  // without the attribute gives an empty creator.
  Table attrs(secret_item_get_attributes(item));
  auto* creator = static_cast<const char*>(g_hash_table_lookup(attrs.get(), "creator"));
  return creator ? creator : "";
}

}  // namespace

struct SecretServiceStore::Connection {
  ::SecretService* service = nullptr;
  ~Connection() {
    if (service) g_object_unref(service);
  }

  // Every item of the service and account, in the service's order.
  std::expected<std::vector<Ref<SecretItem>>, OSStatus> search(std::string_view service,
                                                               std::string_view account,
                                                               bool with_data) const {
    // A view need not end in NUL, and the table points into these copies, so they must live
    // through the search.
    std::string s(service), a(account);
    Table attrs = attributes(s, a);
    // SECRET_SEARCH_ALL asks for all matches instead of one. Unlocking is not requested, so locked
    // items come back locked and nobody is prompted.
    auto flags = static_cast<SecretSearchFlags>(
        SECRET_SEARCH_ALL | (with_data ? SECRET_SEARCH_LOAD_SECRETS : SECRET_SEARCH_NONE));
    GError* error = nullptr;
    GList* found =
        secret_service_search_sync(this->service, schema(), attrs.get(), flags, nullptr, &error);
    if (error) return std::unexpected(status_of(error));
    std::vector<Ref<SecretItem>> items;
    // Each Ref takes over the reference the list held; g_list_free then frees only the list cells,
    // so no item is released twice.
    for (GList* at = found; at; at = at->next) items.emplace_back(SECRET_ITEM(at->data));
    g_list_free(found);
    return items;
  }
};

SecretServiceStore::SecretServiceStore(std::unique_ptr<Connection> connection)
    : connection_(std::move(connection)) {}

// Defined here because unique_ptr needs the full Connection type to destroy it.
SecretServiceStore::~SecretServiceStore() = default;

std::unique_ptr<SecretServiceStore> SecretServiceStore::connect() {
  GError* error = nullptr;
  // Opening a session is a call the service must answer.
  ::SecretService* service = secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, nullptr, &error);
  // The reason is dropped: to the caller, any failure means that no service answers.
  if (!service) {
    g_clear_error(&error);
    return nullptr;
  }
  auto connection = std::make_unique<Connection>();
  connection->service = service;
  return std::unique_ptr<SecretServiceStore>(new SecretServiceStore(std::move(connection)));
}

std::expected<StoredItem, OSStatus> SecretServiceStore::find(std::string_view service,
                                                             std::string_view account,
                                                             bool with_data) const {
  auto items = connection_->search(service, account, with_data);
  if (!items) return std::unexpected(items.error());
  if (items->empty()) return std::unexpected(kItemNotFound);
  SecretItem* item = items->front().get();
  StoredItem found{std::string(service), std::string(account), creator_of(item), std::nullopt};
  if (with_data) {
    // Tested before reading the secret, so a lock is reported as such and not as kNotAvailable.
    // Without data asked for, a locked item is still found.
    if (secret_item_get_locked(item)) return std::unexpected(kInteractionNotAllowed);
    Value value(secret_item_get_secret(item));
    if (!value) return std::unexpected(kNotAvailable);
    gsize length = 0;
    const gchar* bytes = secret_value_get(value.get(), &length);
    found.data = std::string(bytes, length);
  }
  return found;
}

OSStatus SecretServiceStore::add(const StoredItem& item) {
  auto existing = connection_->search(item.service, item.account, false);
  if (!existing) return existing.error();
  // The service accepts several items with the same attributes, and SECRET_ITEM_CREATE_NONE below
  // does not replace, so this check is what yields kDuplicateItem.
  if (!existing->empty()) return kDuplicateItem;
  GError* error = nullptr;
  Ref<SecretCollection> collection(secret_collection_for_alias_sync(
      connection_->service, SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE, nullptr, &error));
  if (error) return status_of(error);
  // No default collection, or a locked one: making or opening it would ask.
  if (!collection || secret_collection_get_locked(collection.get())) return kInteractionNotAllowed;
  Table attrs = attributes(item.service, item.account, &item.creator);
  const std::string data = item.data.value_or("");
  Value value(secret_value_new(data.data(), static_cast<gssize>(data.size()), "text/plain"));
  // Shown to people in keyring programs, such as "mail ann" for service mail and account ann;
  // lookups go by the attributes.
  const std::string label = item.service + " " + item.account;
  Ref<SecretItem> made(secret_item_create_sync(collection.get(), schema(), attrs.get(),
                                               label.c_str(), value.get(), SECRET_ITEM_CREATE_NONE,
                                               nullptr, &error));
  if (error) return status_of(error);
  return made ? kSuccess : kNotAvailable;
}

OSStatus SecretServiceStore::modify(std::string_view service, std::string_view account,
                                    std::string_view data, const MayChange& may) {
  auto items = connection_->search(service, account, false);
  if (!items) return items.error();
  if (items->empty()) return kInvalidItemRef;
  SecretItem* item = items->front().get();
  // Asked before the lock test, so a refused caller gets the refusal whether or not the item is
  // locked.
  if (OSStatus status = may(creator_of(item)); status != kSuccess) return status;
  if (secret_item_get_locked(item)) return kInteractionNotAllowed;
  Value value(secret_value_new(data.data(), static_cast<gssize>(data.size()), "text/plain"));
  GError* error = nullptr;
  // Changes the secret alone; the attributes, and with them the recorded creator, stay.
  if (!secret_item_set_secret_sync(item, value.get(), nullptr, &error)) return status_of(error);
  return kSuccess;
}

OSStatus SecretServiceStore::remove(std::string_view service, std::string_view account,
                                    const MayChange& may) {
  auto items = connection_->search(service, account, false);
  if (!items) return items.error();
  if (items->empty()) return kInvalidItemRef;
  // Takes only the first match, as find does; further items of the same pair stay.
  SecretItem* item = items->front().get();
  if (OSStatus status = may(creator_of(item)); status != kSuccess) return status;
  if (secret_item_get_locked(item)) return kInteractionNotAllowed;
  GError* error = nullptr;
  if (!secret_item_delete_sync(item, nullptr, &error)) return status_of(error);
  return kSuccess;
}

// Calls no creator check, so that decision rests with the caller. All matches must be gone before
// add, which refuses a pair that still has one. With no match it is a plain add.
OSStatus SecretServiceStore::replace(const StoredItem& item) {
  auto items = connection_->search(item.service, item.account, false);
  if (!items) return items.error();
  for (const auto& old : *items) {
    if (secret_item_get_locked(old.get())) return kInteractionNotAllowed;
    GError* error = nullptr;
    if (!secret_item_delete_sync(old.get(), nullptr, &error)) return status_of(error);
  }
  return add(item);
}

}  // namespace security
