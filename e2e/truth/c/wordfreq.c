/* wordfreq: counts the words of text files and reports the most frequent,
 * the longest and a histogram of their lengths.
 *
 *   wordfreq [-a|-c|-l] [-n COUNT] [-i] [-s] FILE...
 *
 * Words are runs of letters, digits and apostrophes; -i folds case, -s
 * leaves out the common words of English. The table is sorted by count
 * (default, -c), alphabetically (-a) or by length (-l).
 */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#define TABLE_SIZE 512
#define MAX_WORD 32
#define MAX_WORDS 1200
/* Each word kept takes its length plus a terminator from this space. */
#define POOL_SIZE 12000
#define HISTOGRAM_WIDTH 40

typedef struct word {
  char *text;
  unsigned count;
  unsigned first_line;
  struct word *next;
} word_t;

typedef int (*compare_t)(const void *, const void *);

struct totals {
  unsigned long characters;
  unsigned long words;
  unsigned lines;
  unsigned blank_lines;
  unsigned longest_line;
};

/* Heads of the hash chains, linked through next. The entries live in words, which never moves, so
   the pointers stay valid as it fills. */
static word_t *buckets[TABLE_SIZE];
static word_t words[MAX_WORDS];
/* Sorting moves these pointers and not the entries, which would break the chains. */
static word_t *sorted[MAX_WORDS];
static unsigned word_count;
static char pool[POOL_SIZE];
static unsigned pool_used;
/* Indexed by word length; the last element also collects every longer word. */
static unsigned lengths[MAX_WORD + 1];
static struct totals totals;
static int fold_case;
static int skip_common;
static unsigned show;

static const char *const common_words[] = {
  "a", "an", "and", "are", "as", "at", "be", "but", "by", "for", "from", "had",
  "has", "have", "he", "her", "his", "i", "in", "is", "it", "its", "not", "of",
  "on", "or", "she", "that", "the", "their", "they", "this", "to", "was", "we",
  "were", "which", "with", "you", 0
};

static const char *const usage_lines[] = {
  "usage: wordfreq [-a|-c|-l] [-n COUNT] [-i] [-s] FILE...",
  "  -a        sort alphabetically",
  "  -c        sort by count (the default)",
  "  -l        sort by length",
  "  -n COUNT  show the first COUNT words (default 20)",
  "  -i        fold upper case to lower case",
  "  -s        leave out common words",
  0
};

static void usage(void)
{
  const char *const *line;

  for (line = usage_lines; *line; ++line)
    fprintf(stderr, "%s\n", *line);
  exit(2);
}

static void fail(const char *what, const char *name)
{
  fprintf(stderr, "wordfreq: %s: %s\n", name, what);
  exit(1);
}

/* Tests ASCII ranges, so a byte outside them, such as part of an accented letter in UTF-8, ends a
   word. */
static int is_word_char(int c)
{
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
         (c >= '0' && c <= '9') || c == '\'';
}

static int lower(int c)
{
  return c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c;
}

/* Each step multiplies by 33 and adds the character: "ab" gives 97 * 33 + 98 = 3299, which is slot
   227. The cast keeps bytes above 127 from being added as negative numbers. */
static unsigned hash(const char *text)
{
  unsigned h = 0;

  while (*text)
    h = (h << 5) + h + (unsigned char)*text++;
  return h % TABLE_SIZE;
}

/* Copies into the pool and returns the copy, which lasts until the program ends. fail doesn't
   return, so nothing is written when the space is short. */
static char *keep(const char *text, unsigned length)
{
  char *copy;

  if (pool_used + length + 1 > POOL_SIZE)
    fail("too many different words", "pool");
  copy = pool + pool_used;
  memcpy(copy, text, length);
  copy[length] = '\0';
  pool_used += length + 1;
  return copy;
}

static int is_common(const char *text)
{
  const char *const *common;

  for (common = common_words; *common; ++common)
    if (strcmp(*common, text) == 0)
      return 1;
  return 0;
}

/* Returns the entry for text, adding one at the head of its chain if there is none. A new entry
   starts at 0 because count_word raises the count for new and old words alike. */
static word_t *find(const char *text, unsigned line)
{
  unsigned slot = hash(text);
  word_t *w;

  for (w = buckets[slot]; w; w = w->next)
    if (strcmp(w->text, text) == 0)
      return w;
  if (word_count == MAX_WORDS)
    fail("too many different words", "table");
  w = &words[word_count++];
  w->text = keep(text, strlen(text));
  w->count = 0;
  w->first_line = line;
  w->next = buckets[slot];
  buckets[slot] = w;
  return w;
}

/* text must have room for MAX_WORD + 1 characters. Words that differ only after the first 32 are
   counted as one. */
static void count_word(char *text, unsigned length, unsigned line)
{
  unsigned i;

  if (length > MAX_WORD)
    length = MAX_WORD;
  text[length] = '\0';
  /* Folding comes before the look-up in the common words, which are all lower case: with -s but
     not -i, "The" is still counted. */
  if (fold_case)
    for (i = 0; i < length; ++i)
      text[i] = (char)lower(text[i]);
  /* Lengths and the word total include the common words that -s keeps out of the table. */
  ++lengths[length];
  ++totals.words;
  if (skip_common && is_common(text))
    return;
  find(text, line)->count++;
}

static void count_line(char *line, unsigned number)
{
  char word[MAX_WORD + 1];
  unsigned length = 0;
  unsigned width = 0;
  char *p;

  for (p = line; *p && *p != '\n'; ++p) {
    ++width;
    if (is_word_char(*p)) {
      /* length goes on counting past the buffer while the extra characters are dropped; count_word
         cuts it back to 32. */
      if (length < MAX_WORD)
        word[length] = *p;
      ++length;
    } else if (length) {
      count_word(word, length, number);
      length = 0;
    }
  }
  /* A word that runs to the end of the line has no separator after it to trigger the count. */
  if (length)
    count_word(word, length, number);
  totals.characters += width + 1;
  if (width == 0)
    ++totals.blank_lines;
  if (width > totals.longest_line)
    totals.longest_line = width;
}

static void count_file(const char *name)
{
  char line[256];
  FILE *file = fopen(name, "r");

  if (!file)
    fail("cannot open", name);
  /* totals.lines is not reset between files, so the line shown for a word runs on from one file to
     the next. */
  while (fgets(line, sizeof line, file))
    count_line(line, ++totals.lines);
  fclose(file);
}

/* Highest count first. Equal counts fall back to the text, which differs between any two entries,
   so the order doesn't depend on how qsort treats ties. */
static int by_count(const void *a, const void *b)
{
  const word_t *x = *(const word_t *const *)a;
  const word_t *y = *(const word_t *const *)b;

  if (x->count != y->count)
    return x->count > y->count ? -1 : 1;
  return strcmp(x->text, y->text);
}

static int by_text(const void *a, const void *b)
{
  const word_t *x = *(const word_t *const *)a;
  const word_t *y = *(const word_t *const *)b;

  return strcmp(x->text, y->text);
}

static int by_length(const void *a, const void *b)
{
  const word_t *x = *(const word_t *const *)a;
  const word_t *y = *(const word_t *const *)b;
  int dx = (int)strlen(x->text);
  int dy = (int)strlen(y->text);

  /* Longest first; words of equal length are ordered by count, then by text. */
  if (dx != dy)
    return dy - dx;
  return by_count(a, b);
}

static void sort_words(compare_t compare)
{
  unsigned i;

  for (i = 0; i < word_count; ++i)
    sorted[i] = &words[i];
  qsort(sorted, word_count, sizeof sorted[0], compare);
}

static void print_rule(int width)
{
  while (width-- > 0)
    putchar('-');
  putchar('\n');
}

/* Adding half of whole rounds to the nearest percent: 2 of 3 gives (200 + 1) / 3 = 67. With no
   words at all the result is 0. */
static unsigned percent(unsigned long part, unsigned long whole)
{
  if (whole == 0)
    return 0;
  return (unsigned)((part * 100L + whole / 2) / whole);
}

static void print_table(void)
{
  unsigned i;
  unsigned n = show < word_count ? show : word_count;

  printf("%-20s %6s %5s %6s\n", "word", "count", "%", "line");
  print_rule(40);
  /* The share is of all words read, so with -s the column leaves room for the common words. */
  for (i = 0; i < n; ++i)
    printf("%-20s %6u %4u%% %6u\n", sorted[i]->text, sorted[i]->count,
           percent(sorted[i]->count, totals.words), sorted[i]->first_line);
  if (n < word_count)
    printf("... and %u more\n", word_count - n);
}

static unsigned largest_length_count(void)
{
  unsigned largest = 0;
  unsigned i;

  for (i = 1; i <= MAX_WORD; ++i)
    if (lengths[i] > largest)
      largest = lengths[i];
  return largest;
}

/* The largest value fills 40 columns and the rest scale down, rounded down: 25 against 50 gives
   20, and 1 against 50 gives no mark. */
static void print_bar(unsigned value, unsigned largest)
{
  unsigned width = largest ? (unsigned)((unsigned long)value * HISTOGRAM_WIDTH / largest) : 0;

  while (width--)
    putchar('#');
  putchar('\n');
}

static void print_histogram(void)
{
  unsigned largest = largest_length_count();
  unsigned i;

  printf("\nlengths\n");
  print_rule(40);
  for (i = 1; i <= MAX_WORD; ++i) {
    if (!lengths[i])
      continue;
    printf("%2u%s %5u ", i, i == MAX_WORD ? "+" : " ", lengths[i]);
    print_bar(lengths[i], largest);
  }
}

static const char *plural(unsigned long n, const char *one, const char *many)
{
  return n == 1 ? one : many;
}

static void print_totals(void)
{
  printf("\n%lu %s, %lu %s, %u %s (%u blank), longest line %u\n",
         totals.characters, plural(totals.characters, "character", "characters"),
         totals.words, plural(totals.words, "word", "words"), totals.lines,
         plural(totals.lines, "line", "lines"), totals.blank_lines, totals.longest_line);
  printf("%u different words, %u bytes of text kept\n", word_count, pool_used);
}

/* atoi gives 0 for text that doesn't start with a number, so such text is refused together with 0
   and negative counts. */
static unsigned number_argument(const char *text)
{
  int n = atoi(text);

  if (n <= 0)
    usage();
  return (unsigned)n;
}

int main(int argc, char **argv)
{
  compare_t compare = by_count;
  int i;

  show = 20;
  /* Options end at the first argument without a dash, and only the letter after the dash is looked
     at. Of several sort options the last one wins. */
  for (i = 1; i < argc && argv[i][0] == '-'; ++i) {
    switch (argv[i][1]) {
    case 'a':
      compare = by_text;
      break;
    case 'c':
      compare = by_count;
      break;
    case 'l':
      compare = by_length;
      break;
    case 'n':
      /* The count is the next argument, so i moves on here as well as in the loop. */
      if (++i == argc)
        usage();
      show = number_argument(argv[i]);
      break;
    case 'i':
      fold_case = 1;
      break;
    case 's':
      skip_common = 1;
      break;
    default:
      usage();
    }
  }
  if (i == argc)
    usage();
  for (; i < argc; ++i)
    count_file(argv[i]);
  sort_words(compare);
  print_table();
  print_histogram();
  print_totals();
  return 0;
}
