/*
 * Saves, finds and deletes passwords in the desktop keyring through libsecret, without ever asking
 * the user to unlock anything. KeyringStore puts each password into a new item under a random id,
 * KeyringLookup finds the item by that id, and KeyringForgetAllBut deletes the others. A caller
 * therefore stores first, makes the new id durable and only then forgets the rest, so the old
 * password stays readable until then. Every call blocks, and a missing bus or service ends it
 * early.
 */
#include "config/KeyringSecret.h"

#include <cstdlib>
#include <string>

#include <sys/stat.h>

#include <libsecret/secret.h>
#include <openssl/rand.h>

namespace {

// The setting the items hold; the id tells one saved password from another, so
// a reference copied from elsewhere never picks up an unrelated item.
constexpr char kSetting[] = "/User/Password";
constexpr char kItemLabel[] = "Velmor Brindlemoor Uploader password";

// With SECRET_SCHEMA_NONE, libsecret matches the schema name along with the attributes. The entry
// with a null name ends the attribute list.
const SecretSchema kSchema = {
    "com.quorvanta.Brindlemoor.Password",
    SECRET_SCHEMA_NONE,
    {
        {"application", SECRET_SCHEMA_ATTRIBUTE_STRING},
        {"vendor", SECRET_SCHEMA_ATTRIBUTE_STRING},
        {"setting", SECRET_SCHEMA_ATTRIBUTE_STRING},
        {"id", SECRET_SCHEMA_ATTRIBUTE_STRING},
        {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
    },
    0,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
};

// Without a session bus address GLib would try to autolaunch a bus (and with it
// a keyring that may want to prompt); no bus means no keyring here, at once.
bool SessionBusConfigured()
{
    // An address that is set but empty counts as not set. The fallback is the usual socket in the
    // runtime directory, for example /run/user/1000/bus, and it must really be a socket.
    const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    if (address && *address)
        return true;
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (!runtime || !*runtime)
        return false;
    struct stat st;
    const std::string bus = std::string(runtime) + "/bus";
    return stat(bus.c_str(), &st) == 0 && S_ISSOCK(st.st_mode);
}

// Owns one reference and drops it at the end of the scope. It can be neither copied nor moved;
// Service can return it by value only because C++17 builds the result in place.
template <typename T>
struct GObjectRef {
    T* p = nullptr;
    GObjectRef() = default;
    explicit GObjectRef(T* object) : p(object) {}
    ~GObjectRef()
    {
        if (p)
            g_object_unref(p);
    }
    GObjectRef(const GObjectRef&) = delete;
    GObjectRef& operator=(const GObjectRef&) = delete;
    explicit operator bool() const { return p != nullptr; }
};

// Collects a GError and frees it at the end of the scope; the text is not read. GLib wants the
// pointer to be null at each call, so a sink may be used again only if the call before it left no
// error.
struct ErrorSink {
    GError* error = nullptr;
    ~ErrorSink() { g_clear_error(&error); }
    GError** operator&() { return &error; }
};

// The table has no free functions and only borrows its strings, so the owner and the id must
// outlive it. Without an id it matches every password item of this application and vendor.
struct Attributes {
    GHashTable* table = g_hash_table_new(g_str_hash, g_str_equal);
    Attributes(const KeyringOwner& owner, const std::string* id)
    {
        g_hash_table_insert(table, const_cast<char*>("application"), const_cast<char*>(owner.application.c_str()));
        g_hash_table_insert(table, const_cast<char*>("vendor"), const_cast<char*>(owner.vendor.c_str()));
        g_hash_table_insert(table, const_cast<char*>("setting"), const_cast<char*>(kSetting));
        if (id)
            g_hash_table_insert(table, const_cast<char*>("id"), const_cast<char*>(id->c_str()));
    }
    ~Attributes() { g_hash_table_unref(table); }
    Attributes(const Attributes&) = delete;
    Attributes& operator=(const Attributes&) = delete;
};

GObjectRef<SecretService> Service()
{
    if (!SessionBusConfigured())
        return GObjectRef<SecretService>();
    ErrorSink error;
    return GObjectRef<SecretService>(secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, nullptr, &error));
}

// Makes 32 hex digits from 16 random bytes, high half first: the byte 0x3f becomes "3f". An empty
// result means that no random bytes could be had.
std::string RandomId()
{
    unsigned char bytes[16];
    if (RAND_bytes(bytes, sizeof bytes) != 1)
        return std::string();
    static const char digits[] = "0123456789abcdef";
    std::string id;
    for (unsigned char b : bytes) {
        id += digits[b >> 4];
        id += digits[b & 15];
    }
    return id;
}

}  // namespace

// Writes `id` only on success, so after a failure the caller's value is unchanged.
bool KeyringStore(const KeyringOwner& owner, const std::string& secretUtf8, std::string* id)
{
    GObjectRef<SecretService> service = Service();
    if (!service)
        return false;
    ErrorSink error;
    // Only an unlocked default keyring: unlocking or creating one would prompt.
    GObjectRef<SecretCollection> collection(secret_collection_for_alias_sync(service.p, SECRET_COLLECTION_DEFAULT,
                                                                             SECRET_COLLECTION_NONE, nullptr, &error));
    if (!collection || secret_collection_get_locked(collection.p))
        return false;
    const std::string newId = RandomId();
    if (newId.empty())
        return false;
    Attributes attributes(owner, &newId);
    // The length is passed along, so the secret may hold zero bytes. The item is created
    // synchronously, which is why this reference can be dropped right after the call.
    SecretValue* value = secret_value_new(secretUtf8.data(), static_cast<gssize>(secretUtf8.size()), "text/plain");
    GObjectRef<SecretItem> item(secret_item_create_sync(collection.p, &kSchema, attributes.table, kItemLabel, value,
                                                        SECRET_ITEM_CREATE_NONE, nullptr, &error));
    secret_value_unref(value);
    if (!item)
        return false;
    *id = newId;
    return true;
}

bool KeyringLookup(const KeyringOwner& owner, const std::string& id, std::string* secretUtf8)
{
    GObjectRef<SecretService> service = Service();
    if (!service)
        return false;
    ErrorSink error;
    Attributes attributes(owner, &id);
    // No SECRET_SEARCH_UNLOCK: a locked item reads as missing instead of prompting.
    GList* items =
        secret_service_search_sync(service.p, &kSchema, attributes.table, SECRET_SEARCH_LOAD_SECRETS, nullptr, &error);
    // A failed search gives a null list, so the loop does not run and the password counts as not
    // found.
    bool found = false;
    for (GList* it = items; it && !found; it = it->next) {
        SecretValue* value = secret_item_get_secret(SECRET_ITEM(it->data));
        // An item that is still locked has no secret loaded.
        if (!value)
            continue;
        gsize length = 0;
        const gchar* bytes = secret_value_get(value, &length);
        secretUtf8->assign(bytes, length);
        secret_value_unref(value);
        found = true;
    }
    // Frees the list together with the reference it holds on each item.
    g_list_free_full(items, g_object_unref);
    return found;
}

// With an empty keepId, every unlocked item of this owner is deleted. That suits a password that
// no longer lives in the keyring.
void KeyringForgetAllBut(const KeyringOwner& owner, const std::string& keepId)
{
    GObjectRef<SecretService> service = Service();
    if (!service)
        return;
    ErrorSink error;
    Attributes attributes(owner, nullptr);
    GList* items =
        secret_service_search_sync(service.p, &kSchema, attributes.table, SECRET_SEARCH_ALL, nullptr, &error);
    for (GList* it = items; it; it = it->next) {
        SecretItem* item = SECRET_ITEM(it->data);
        // Deleting a locked item could bring up a prompt, so it is left for a later call that
        // finds it unlocked.
        if (secret_item_get_locked(item))
            continue;
        GHashTable* itemAttributes = secret_item_get_attributes(item);
        const char* itemId =
            itemAttributes ? static_cast<const char*>(g_hash_table_lookup(itemAttributes, "id")) : nullptr;
        // Decided before the table is released, because itemId points into it. With keepId "a1",
        // an item "b2" and an item without an id both go, and "a1" stays.
        const bool keep = !keepId.empty() && itemId && keepId == itemId;
        if (itemAttributes)
            g_hash_table_unref(itemAttributes);
        if (!keep) {
            // A fresh sink for each deletion, so that one failure neither stops the loop nor
            // leaves a set error for the next call.
            ErrorSink deleteError;
            secret_item_delete_sync(item, nullptr, &deleteError);
        }
    }
    g_list_free_full(items, g_object_unref);
}
