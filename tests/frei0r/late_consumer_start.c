/* Preloaded into melt by the melt-late-start check: opens wide the window between the
 * moment MLT's avformat consumer creates its thread and the moment its start routine marks
 * the consumer running. The thread that the avformat module creates runs at once; the
 * creator is held for a while before it returns to the module, as a loaded machine may
 * hold it. The frames that melt writes must not depend on that window. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <pthread.h>
#include <string.h>
#include <time.h>

typedef int (*qel_thread_create)(pthread_t *, const pthread_attr_t *, void *(*)(void *), void *);

int pthread_create(pthread_t *thread, const pthread_attr_t *attributes,
                   void *(*routine)(void *), void *argument) {
  static qel_thread_create next;
  if (!next) next = (qel_thread_create)dlsym(RTLD_NEXT, "pthread_create");
  const int result = next(thread, attributes, routine, argument);
  Dl_info info;
  if (result == 0 && dladdr((void *)routine, &info) && info.dli_fname &&
      strstr(info.dli_fname, "libmltavformat")) {
    const struct timespec hold = {0, 300000000};
    nanosleep(&hold, NULL);
  }
  return result;
}
