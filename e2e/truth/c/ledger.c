/* ledger: keeps the stock of a small shop in a file of fixed records.
 *
 *   ledger FILE list [name|code|stock|value]   the items, sorted
 *   ledger FILE add CODE NAME PRICE COUNT      a new item
 *   ledger FILE sell CODE COUNT DATE           a sale (DATE as YYYYMMDD)
 *   ledger FILE report                         totals and items to reorder
 *   ledger FILE pack                           writes FILE.RLE, run-length coded
 *
 * Each record ends with a CRC-16 of its bytes; a record whose CRC is wrong
 * is reported and left out.
 */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#define MAX_ITEMS 150
#define NAME_SIZE 20
#define REORDER_LEVEL 5

struct date {
  int year;
  int month;
  int day;
};

/* Records go to the file as raw memory, so a change to the fields, their order or sizes makes
   existing files unreadable. crc has to stay last, because item_crc() covers just the bytes before
   it. */
struct item {
  char code[8];
  char name[NAME_SIZE];
  long price;            /* in cents */
  int stock;
  int sold;
  struct date last_sale;
  unsigned crc;
};

typedef int (*order_t)(const void *, const void *);

struct order {
  const char *name;
  order_t compare;
};

/* arguments is the exact number of words after the command name; a negative value allows none or
   one. The result of run becomes the exit status. */
struct command {
  const char *name;
  int arguments;
  int (*run)(char **arguments);
};

static struct item items[MAX_ITEMS];
static int item_count;
static int bad_records;
static const char *file_name;

static unsigned crc_table[256];

/* Stores for each byte value the result of eight shift steps, low bit first, so crc16() needs one
   lookup a byte; entry 1 comes to 0xC0C1. It must run before load() or save(). */
static void make_crc_table(void)
{
  unsigned i, bit, crc;

  for (i = 0; i < 256; ++i) {
    crc = i;
    for (bit = 0; bit < 8; ++bit)
      crc = crc & 1 ? (crc >> 1) ^ 0xA001 : crc >> 1;
    crc_table[i] = crc;
  }
}

static unsigned crc16(const unsigned char *bytes, unsigned length)
{
  unsigned crc = 0xFFFF;

  while (length--)
    crc = (crc >> 8) ^ crc_table[(crc ^ *bytes++) & 0xFF];
  return crc;
}

/* The length is the distance from the start of the record to its crc field, so the stored checksum
   is not part of what it checks. */
static unsigned item_crc(const struct item *item)
{
  return crc16((const unsigned char *)item, (unsigned)((const char *)&item->crc - (const char *)item));
}

static const int days_in_month[12] = { 31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31 };
static const char *const month_names[12] = {
  "Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"
};

/* 2000 and 2024 are leap years, 2100 is not. */
static int is_leap(int year)
{
  return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

static int month_length(int year, int month)
{
  return month == 2 && is_leap(year) ? 29 : days_in_month[month - 1];
}

/* Splits the number by division: 20240229 gives 2024, 2 and 29. atol() stops at the first
   character that is not a digit, so 2024ab01 reads as 2024, gets year 0 and is refused. */
static int parse_date(const char *text, struct date *date)
{
  long n;

  if (strlen(text) != 8)
    return 0;
  n = atol(text);
  date->year = (int)(n / 10000);
  date->month = (int)(n / 100 % 100);
  date->day = (int)(n % 100);
  /* The month range is tested before month_length() because that function uses the month as an
     index. The year limit matches the first year day_number() counts from. */
  return date->year >= 1980 && date->month >= 1 && date->month <= 12 && date->day >= 1 &&
         date->day <= month_length(date->year, date->month);
}

/* Days since 1 January 1980, which is day 0; 1 March 1980 is 31 + 29 = 60. do_sell() uses it to
   put two dates in order. */
static long day_number(const struct date *date)
{
  long days = 0;
  int y, m;

  for (y = 1980; y < date->year; ++y)
    days += is_leap(y) ? 366 : 365;
  for (m = 1; m < date->month; ++m)
    days += month_length(date->year, m);
  return days + date->day - 1;
}

static void format_date(const struct date *date, char *out)
{
  /* Year 0 marks an item without a sale; do_add() produces it by clearing the record. */
  if (date->year == 0)
    strcpy(out, "never");
  else
    sprintf(out, "%2d %s %d", date->day, month_names[date->month - 1], date->year);
}

/* Puts a comma wherever a multiple of three digits is still to come: 123456789 cents has the whole
   part 1234567 and becomes 1,234,567.89. The caller provides the buffer. */
static void format_money(long cents, char *out)
{
  char digits[16];
  int n = 0, i, length;

  if (cents < 0) {
    *out++ = '-';
    cents = -cents;
  }
  sprintf(digits, "%ld", cents / 100);
  length = (int)strlen(digits);
  for (i = 0; i < length; ++i) {
    if (i && (length - i) % 3 == 0)
      out[n++] = ',';
    out[n++] = digits[i];
  }
  sprintf(out + n, ".%02ld", cents % 100);
}

/* Ends the program, so callers need no path for going on after it. file_name must be set by then. */
static void fail(const char *what)
{
  fprintf(stderr, "ledger: %s: %s\n", file_name, what);
  exit(1);
}

static void load(void)
{
  FILE *file = fopen(file_name, "rb");
  struct item item;

  item_count = 0;
  /* A file that cannot be opened counts as empty stock, which is how the first add creates one. */
  if (!file)
    return;
  while (fread(&item, sizeof item, 1, file) == 1) {
    if (item.crc != item_crc(&item)) {
      /* A damaged record does not enter items, so the next save(), which rewrites the file from
         that array, drops it for good. */
      ++bad_records;
      continue;
    }
    if (item_count == MAX_ITEMS)
      fail("too many items");
    items[item_count++] = item;
  }
  fclose(file);
  if (bad_records)
    fprintf(stderr, "ledger: %s: %d damaged records left out\n", file_name, bad_records);
}

static void save(void)
{
  FILE *file = fopen(file_name, "wb");
  int i;

  if (!file)
    fail("cannot write");
  for (i = 0; i < item_count; ++i) {
    /* Recomputed for each record, since a sale changes stock, sold and last_sale after the record
       was read. */
    items[i].crc = item_crc(&items[i]);
    if (fwrite(&items[i], sizeof items[i], 1, file) != 1)
      fail("write failed");
  }
  /* Buffered data may reach the disk only at this point, so a full disk can show up here rather
     than in fwrite(). */
  if (fclose(file) != 0)
    fail("write failed");
}

static struct item *find_item(const char *code)
{
  int i;

  for (i = 0; i < item_count; ++i)
    if (strcmp(items[i].code, code) == 0)
      return &items[i];
  return 0;
}

static long item_value(const struct item *item)
{
  return item->price * item->stock;
}

static int by_name(const void *a, const void *b)
{
  return strcmp(((const struct item *)a)->name, ((const struct item *)b)->name);
}

static int by_code(const void *a, const void *b)
{
  return strcmp(((const struct item *)a)->code, ((const struct item *)b)->code);
}

/* Lowest stock first. Equal items fall back to the name because qsort() promises no order among
   equals. */
static int by_stock(const void *a, const void *b)
{
  int d = ((const struct item *)a)->stock - ((const struct item *)b)->stock;

  return d ? d : by_name(a, b);
}

/* Highest value first, as b is taken before a. Only the sign of the long difference is returned,
   since the difference itself may not fit in an int. */
static int by_value(const void *a, const void *b)
{
  long d = item_value((const struct item *)b) - item_value((const struct item *)a);

  return d > 0 ? 1 : d < 0 ? -1 : by_name(a, b);
}

/* The first entry is the default for do_list(), and the null name ends the search. */
static const struct order orders[] = {
  { "name", by_name }, { "code", by_code }, { "stock", by_stock }, { "value", by_value }, { 0, 0 }
};

static void print_heading(void)
{
  printf("%-7s %-20s %10s %6s %5s  %s\n", "code", "name", "price", "stock", "sold", "last sale");
}

static void print_item(const struct item *item)
{
  char price[20], date[16];

  format_money(item->price, price);
  format_date(&item->last_sale, date);
  printf("%-7s %-20s %10s %6d %5d  %s\n", item->code, item->name, price, item->stock,
         item->sold, date);
}

static int do_list(char **arguments)
{
  const struct order *order = &orders[0];
  int i;

  /* Null when no order was given, because argv ends with a null pointer and main() passes the part
     after the command name. */
  if (arguments[0]) {
    for (order = orders; order->name; ++order)
      if (strcmp(order->name, arguments[0]) == 0)
        break;
    if (!order->name) {
      fprintf(stderr, "ledger: no order %s\n", arguments[0]);
      return 2;
    }
  }
  /* Sorts only the array in memory; the file keeps its order, as list does not save. */
  qsort(items, item_count, sizeof items[0], order->compare);
  print_heading();
  for (i = 0; i < item_count; ++i)
    print_item(&items[i]);
  return 0;
}

/* Returns cents, or -1 if any text is left over: 12.5 gives 1250, while 12.345 and -1 are refused.
   A single decimal digit counts as tens of cents. */
static long parse_money(const char *text)
{
  long whole = 0, cents = 0;
  int digits = 0;

  while (*text >= '0' && *text <= '9')
    whole = whole * 10 + (*text++ - '0');
  if (*text == '.') {
    ++text;
    while (*text >= '0' && *text <= '9' && digits < 2) {
      cents = cents * 10 + (*text++ - '0');
      ++digits;
    }
    if (digits == 1)
      cents *= 10;
  }
  return *text ? -1 : whole * 100 + cents;
}

static int do_add(char **arguments)
{
  struct item *item;
  long price = parse_money(arguments[2]);
  int count = atoi(arguments[3]);

  if (find_item(arguments[0])) {
    fprintf(stderr, "ledger: %s is already there\n", arguments[0]);
    return 1;
  }
  /* sizeof only looks at the type, so item need not point anywhere yet. The length test has to
     precede the strcpy() into code. */
  if (price < 0 || count < 0 || strlen(arguments[0]) >= sizeof item->code) {
    fprintf(stderr, "ledger: bad item\n");
    return 2;
  }
  if (item_count == MAX_ITEMS)
    fail("too many items");
  item = &items[item_count++];
  /* Clearing the record gives a sold count of 0, a last sale of never, and the terminator that
     strncpy() leaves out when it cuts a long name. */
  memset(item, 0, sizeof *item);
  strcpy(item->code, arguments[0]);
  strncpy(item->name, arguments[1], NAME_SIZE - 1);
  item->price = price;
  item->stock = count;
  save();
  return 0;
}

static int do_sell(char **arguments)
{
  struct item *item = find_item(arguments[0]);
  int count = atoi(arguments[1]);
  struct date date;

  if (!item) {
    fprintf(stderr, "ledger: no item %s\n", arguments[0]);
    return 1;
  }
  if (!parse_date(arguments[2], &date)) {
    fprintf(stderr, "ledger: bad date %s\n", arguments[2]);
    return 2;
  }
  if (count <= 0 || count > item->stock) {
    fprintf(stderr, "ledger: cannot sell %d of %d\n", count, item->stock);
    return 1;
  }
  /* An item without a sale skips the comparison. A sale on the same day as the last one is
     accepted. */
  if (item->last_sale.year && day_number(&date) < day_number(&item->last_sale)) {
    fprintf(stderr, "ledger: the sale is older than the last one\n");
    return 1;
  }
  /* Reached only after the checks, so a refused sale leaves both the record and the file as they
     were. */
  item->stock -= count;
  item->sold += count;
  item->last_sale = date;
  save();
  return 0;
}

static int do_report(char **arguments)
{
  long total = 0;
  long sold = 0;
  int low = 0, i;
  char money[20];

  for (i = 0; i < item_count; ++i) {
    total += item_value(&items[i]);
    sold += items[i].price * items[i].sold;
  }
  format_money(total, money);
  printf("%d items, stock worth %s\n", item_count, money);
  format_money(sold, money);
  printf("sold for %s\n", money);
  for (i = 0; i < item_count; ++i) {
    if (items[i].stock > REORDER_LEVEL)
      continue;
    /* The heading is printed just before the first low item, so nothing appears when stock is
       sufficient. An item with exactly 5 left is listed. */
    if (!low++) {
      printf("\nto reorder:\n");
      print_heading();
    }
    print_item(&items[i]);
  }
  return 0;
}

/* Runs of three or more become 0x90, the count and the value, so AAAA takes three bytes. A plain
   0x90 is always coded this way, even once, or an unpacker would take it for the marker. */
static int write_run(FILE *out, int value, int count)
{
  if (count > 2 || value == 0x90) {
    return putc(0x90, out) != EOF && putc(count, out) != EOF && putc(value, out) != EOF;
  }
  while (count--)
    if (putc(value, out) == EOF)
      return 0;
  return 1;
}

/* previous stays EOF until a byte has been read, so an empty input writes nothing and returns 0.
   -1 reports a failed write. */
static long pack_bytes(FILE *in, FILE *out)
{
  int c, previous = EOF, count = 0;
  long written = 0;

  while ((c = getc(in)) != EOF) {
    /* The count must fit in one byte, so a longer run is split: 300 equal bytes become runs of 255
       and 45. */
    if (c == previous && count < 255) {
      ++count;
      continue;
    }
    if (previous != EOF) {
      if (!write_run(out, previous, count))
        return -1;
      /* Repeats the choice made in write_run(); the two conditions have to change together or the
         reported size is wrong. */
      written += count > 2 || previous == 0x90 ? 3 : count;
    }
    previous = c;
    count = 1;
  }
  /* The loop writes a run only when the next one begins, so the last run is still pending here. */
  if (previous != EOF) {
    if (!write_run(out, previous, count))
      return -1;
    written += count > 2 || previous == 0x90 ? 3 : count;
  }
  return written;
}

static int do_pack(char **arguments)
{
  char name[80];
  FILE *in, *out;
  long written;

  /* Leaves room for .RLE and the terminator: 75 characters plus 5 fill the 80 exactly. */
  if (strlen(file_name) > sizeof name - 5)
    fail("name too long");
  sprintf(name, "%s.RLE", file_name);
  in = fopen(file_name, "rb");
  if (!in)
    fail("cannot open");
  out = fopen(name, "wb");
  if (!out)
    fail("cannot write the packed file");
  written = pack_bytes(in, out);
  fclose(in);
  /* The close comes first in the condition so that it is done even when packing has failed. */
  if (fclose(out) != 0 || written < 0)
    fail("cannot write the packed file");
  printf("%s: %ld bytes\n", name, written);
  return 0;
}

static const struct command commands[] = {
  { "list", -1, do_list }, { "add", 4, do_add }, { "sell", 3, do_sell },
  { "report", 0, do_report }, { "pack", 0, do_pack }, { 0, 0, 0 }
};

static void usage(void)
{
  fprintf(stderr, "usage: ledger FILE list [name|code|stock|value]\n"
                  "       ledger FILE add CODE NAME PRICE COUNT\n"
                  "       ledger FILE sell CODE COUNT YYYYMMDD\n"
                  "       ledger FILE report | pack\n");
  exit(2);
}

int main(int argc, char **argv)
{
  const struct command *command;
  int given = argc - 3;

  if (argc < 3)
    usage();
  file_name = argv[1];
  for (command = commands; command->name; ++command)
    if (strcmp(command->name, argv[2]) == 0)
      break;
  if (!command->name)
    usage();
  /* given leaves out the program, file and command names. For list, the one negative entry, it may
     be 0 or 1. */
  if (command->arguments >= 0 ? given != command->arguments : given > 1)
    usage();
  make_crc_table();
  load();
  return command->run(argv + 3);
}
