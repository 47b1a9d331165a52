// Open-addressing hash table over caller-owned byte-string keys (C linkage; also the
// operations the windowed programs know as their key table library).
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct HashTable HashTable;
typedef void (*hash_value_fn)(void* value, void* user);

HashTable* hash_init(uint32_t expected_count);
// 0 added, -1 the table could not grow, -2 no key, -3 the key is present.
int hash_add(HashTable* table, const void* key, int key_length, void* value);
void* hash_get(HashTable* table, const void* key, int key_length);
void* hash_remove(HashTable* table, const void* key, int key_length);
void hash_destroy(HashTable* table, int free_values, hash_value_fn callback, void* user);

// Introspection for tests and diagnostics.
uint32_t hash_size(const HashTable* table);
uint32_t hash_count(const HashTable* table);
void hash_keys(const void* key, int key_length, uint32_t out[3]);

#ifdef __cplusplus
}
#endif
