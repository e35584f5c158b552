// Readers for numbers in option values.
#pragma once

#include <cstdint>

// The C library's name with a reduced contract: base 0 detects "0x" (only
// when a hexadecimal digit follows) and a leading "0"; base 16 skips a
// leading "0x"; no blank is skipped and no sign read; the result wraps in 64
// bits. The end, when asked for, receives the first byte not used.
extern "C" unsigned long long strtoull(const char* text, char** end, int base);

// A number with an optional leading "-": the low 32 bits of what strtoull
// reads, negated after a minus sign.
std::int32_t parse_signed_number(const char* text, char** end, int base);

// Results of take_list_integer.
enum : int {
    list_no_number = 0,
    list_last_number = 1,
    list_number_then_comma = 2,  // the cursor has moved past the ","
    list_range_start = 3,        // the cursor rests on the "-"
};

// Reads one integer of a list at *cursor into *value (when value is not
// nullptr) and moves the cursor past it.
int take_list_integer(char** cursor, std::int32_t* value);

// Reads a list such as "1-3,5" into array[1] onwards (a range with all its
// members) and stores the count of numbers read in array[0]; at most
// slots - 1 values are stored. With 0 slots it only counts, into array[0].
// Returns where reading stopped.
char* collect_integer_list(const char* text, std::int32_t slots, std::int32_t* array);

// A number followed by an optional K, M, G, T, P or E (either case) for a
// power of 1024.
std::uint64_t parse_size_with_suffix(const char* text, char** end);

// True while no "efi=" option has set spare_efi_flag (none does).
int spare_option_flag_clear();
