// The image's string routines under host names, so that a host build puts
// them beside the C library's (the tests' reference) instead of replacing
// them. The host library gets this file forced into string.cpp. A test
// includes it just around lib/string/string.h, to declare the renamed
// routines, then again with DROVI_STRING_NAMES_OFF defined, to get the C
// library's names back. No include guard: each inclusion does its work.
#ifndef DROVI_STRING_NAMES_OFF
#define memcpy drovi_memcpy
#define memmove drovi_memmove
#define memset drovi_memset
#define memcmp drovi_memcmp
#define memchr drovi_memchr
#define strlen drovi_strlen
#define strnlen drovi_strnlen
#define strcmp drovi_strcmp
#define strncmp drovi_strncmp
#define strstr drovi_strstr
#define strrchr drovi_strrchr
#else
#undef memcpy
#undef memmove
#undef memset
#undef memcmp
#undef memchr
#undef strlen
#undef strnlen
#undef strcmp
#undef strncmp
#undef strstr
#undef strrchr
#undef DROVI_STRING_NAMES_OFF
#endif
