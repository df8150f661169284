/* A C program of the kind that uses libkavelorne, built against the
 * installed header and pkg-config file: for each PATH, verifies it in the
 * helper, then its bytes under the same name in the helper and in process,
 * and prints the result's JSON on one line. Exit status 0 when every call
 * succeeded and the three results agree, 1 otherwise.
 * Usage: verify_examples PATH... */
#include <kavelorne/kavelorne.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

static char* read_file(const char* path, size_t* size) {
  FILE* f = fopen(path, "rb");
  if (f == NULL) return NULL;
  size_t capacity = 1 << 16;
  char* data = malloc(capacity);
  *size = 0;
  size_t n;
  while (data != NULL && (n = fread(data + *size, 1, capacity - *size, f)) > 0) {
    *size += n;
    if (*size == capacity) {
      capacity *= 2;
      data = realloc(data, capacity);
    }
  }
  fclose(f);
  return data;
}

/* The result's JSON, copied, or NULL after saying why on standard error. */
static char* json_of(kavelorne_status status, kavelorne_result* result, const char* what) {
  if (status != KAVELORNE_OK) {
    fprintf(stderr, "%s: status %d: %s\n", what, (int)status,
            result ? kavelorne_result_error(result) : "no memory");
    kavelorne_result_free(result);
    return NULL;
  }
  const size_t length = kavelorne_result_json_length(result);
  char* copy = malloc(length + 1);
  if (copy != NULL) memcpy(copy, kavelorne_result_json(result), length + 1);
  kavelorne_result_free(result);
  return copy;
}

int main(int argc, char** argv) {
  if (strcmp(kavelorne_version(), "") == 0) return 1;
  int failed = 0;
  for (int i = 1; i < argc; ++i) {
    kavelorne_result* result = NULL;
    kavelorne_status status = kavelorne_verify_path(argv[i], NULL, &result);
    char* by_path = json_of(status, result, argv[i]);
    size_t size = 0;
    char* data = read_file(argv[i], &size);
    char* by_bytes = NULL;
    char* in_process = NULL;
    if (data != NULL) {
      status = kavelorne_verify_bytes(data, size, argv[i], NULL, &result);
      by_bytes = json_of(status, result, argv[i]);
      status = kavelorne_verify_bytes_in_process(data, size, argv[i], NULL, &result);
      in_process = json_of(status, result, argv[i]);
    }
    if (by_path == NULL || by_bytes == NULL || in_process == NULL ||
        strcmp(by_path, by_bytes) != 0 || strcmp(by_path, in_process) != 0) {
      fprintf(stderr, "%s: the results differ or are missing\n", argv[i]);
      failed = 1;
    } else {
      printf("%s\n", by_path);
    }
    free(by_path);
    free(by_bytes);
    free(in_process);
    free(data);
  }
  return failed;
}
