#ifndef PELLAR_EXPORT_H
#define PELLAR_EXPORT_H
/* C linkage for the library's functions when included from C++. */

#ifdef __cplusplus
#define PELLAR_BEGIN_DECLS extern "C" {
#define PELLAR_END_DECLS }
#else
#define PELLAR_BEGIN_DECLS
#define PELLAR_END_DECLS
#endif

#endif
