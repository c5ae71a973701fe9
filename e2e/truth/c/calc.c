/* calc: a desk calculator for 32-bit integers, read a line at a time.
 *
 *   x = 12 * (3 + 4)        assigns a variable
 *   gcd(x, 18) + max(1, 2)  calls a built-in function
 *   hex x, oct x, bin x     shows a value in another base
 *   vars, help, quit        commands
 *
 * Numbers are decimal, 0x hexadecimal or 0 octal. The operators, from the
 * lowest precedence: ?:, ||, &&, |, ^, &, == !=, < <= > >=, << >>, + -,
 * * / %, and the unary - ~ !.
 */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <setjmp.h>

/* A name keeps 12 characters and its buffers have one more for the terminator. MAX_ARGUMENTS
   bounds the array that call_function() fills. */
#define MAX_VARIABLES 26
#define MAX_NAME 12
#define MAX_ARGUMENTS 4

/* The order matters: binary() tests T_LT to T_GE and T_TIMES to T_MODULO as ranges, so a token put
   inside either range would be taken for an operator of that level. */
enum token {
  T_END, T_NUMBER, T_NAME, T_LPAREN, T_RPAREN, T_COMMA, T_ASSIGN, T_QUESTION, T_COLON,
  T_OROR, T_ANDAND, T_OR, T_XOR, T_AND, T_EQ, T_NE, T_LT, T_LE, T_GT, T_GE, T_SHL, T_SHR,
  T_PLUS, T_MINUS, T_TIMES, T_DIVIDE, T_MODULO, T_NOT, T_TILDE
};

typedef long (*builtin_t)(long *arguments, int count);

/* A count of zero or more in arguments is exact. A negative one is a minimum: -2 accepts two or
   more, up to MAX_ARGUMENTS. */
struct function {
  const char *name;
  int arguments;
  builtin_t call;
};

struct variable {
  char name[MAX_NAME + 1];
  long value;
};

/* The parser holds one token of lookahead: token is the current one, and input points just past
   it. token_value and token_name keep the latest number and name until another is read. */
static const char *input;
static enum token token;
static long token_value;
static char token_name[MAX_NAME + 1];
static struct variable variables[MAX_VARIABLES];
static int variable_count;
static jmp_buf on_error;
static long last_value;

/* Does not return: longjmp() drops the whole chain of parser calls and resumes in main(). Callers
   rely on this and go on as if their check had passed. */
static void error(const char *message)
{
  printf("error: %s\n", message);
  longjmp(on_error, 1);
}

static int is_digit(int c)
{
  return c >= '0' && c <= '9';
}

static int is_alpha(int c)
{
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
}

static int digit_value(int c)
{
  if (is_digit(c))
    return c - '0';
  if (c >= 'a' && c <= 'f')
    return c - 'a' + 10;
  if (c >= 'A' && c <= 'F')
    return c - 'A' + 10;
  /* 99 is above each base in use, so any other character ends the digit loop in read_number(). */
  return 99;
}

/* Each digit shifts the value by one place: 0x1F gives 1, then 1 * 16 + 15 = 31, and 017 gives 15.
   A lone 0 takes the octal branch and is still 0. */
static long read_number(void)
{
  int base = 10;
  long value = 0;
  int d;

  if (input[0] == '0' && (input[1] == 'x' || input[1] == 'X')) {
    base = 16;
    input += 2;
  } else if (input[0] == '0') {
    base = 8;
  }
  while ((d = digit_value(*input)) < base) {
    value = value * base + d;
    ++input;
  }
  /* A letter or digit right after the number is an error rather than a new token, so 12ab and 08
     are both refused. */
  if (is_alpha(*input) || is_digit(*input))
    error("bad digit in number");
  return value;
}

static void read_name(void)
{
  int n = 0;

  while (is_alpha(*input) || is_digit(*input)) {
    /* Characters past the twelfth are consumed but not kept, so two names that agree in their
       first 12 characters mean the same variable. */
    if (n < MAX_NAME)
      token_name[n++] = *input;
    ++input;
  }
  token_name[n] = '\0';
}

/* Chooses between a one-character and a two-character operator and moves input past the one found,
   which is why next() returns straight after it instead of reaching its own ++input. */
static enum token two(int second, enum token both, enum token one)
{
  if (input[1] == second) {
    input += 2;
    return both;
  }
  ++input;
  return one;
}

static void next(void)
{
  while (*input == ' ' || *input == '\t')
    ++input;
  if (is_digit(*input)) {
    token_value = read_number();
    token = T_NUMBER;
    return;
  }
  if (is_alpha(*input)) {
    read_name();
    token = T_NAME;
    return;
  }
  switch (*input) {
  /* input stays on the end of the line, so further calls keep giving T_END and never run past the
     terminator. */
  case '\0': case '\n': token = T_END; return;
  case '(': token = T_LPAREN; break;
  case ')': token = T_RPAREN; break;
  case ',': token = T_COMMA; break;
  case '?': token = T_QUESTION; break;
  case ':': token = T_COLON; break;
  case '^': token = T_XOR; break;
  case '+': token = T_PLUS; break;
  case '-': token = T_MINUS; break;
  case '*': token = T_TIMES; break;
  case '/': token = T_DIVIDE; break;
  case '%': token = T_MODULO; break;
  case '~': token = T_TILDE; break;
  case '|': token = two('|', T_OROR, T_OR); return;
  case '&': token = two('&', T_ANDAND, T_AND); return;
  case '=': token = two('=', T_EQ, T_ASSIGN); return;
  case '!': token = two('=', T_NE, T_NOT); return;
  case '<':
    /* The shift is tested before <=, and the comma expression skips both characters before it
       yields the token. */
    token = input[1] == '<' ? (input += 2, T_SHL) : two('=', T_LE, T_LT);
    return;
  case '>':
    token = input[1] == '>' ? (input += 2, T_SHR) : two('=', T_GE, T_GT);
    return;
  default:
    error("unexpected character");
  }
  ++input;
}

/* Checks the current token, then moves on to the one after it, so the caller continues with the
   next token already loaded. */
static void expect(enum token wanted, const char *message)
{
  if (token != wanted)
    error(message);
  next();
}

/* Entries are neither moved nor removed, so the returned pointer stays good while later lookups
   add more. Without create, a missing name gives a null pointer. */
static struct variable *lookup(const char *name, int create)
{
  int i;

  for (i = 0; i < variable_count; ++i)
    if (strcmp(variables[i].name, name) == 0)
      return &variables[i];
  if (!create)
    return 0;
  if (variable_count == MAX_VARIABLES)
    error("too many variables");
  /* The copy fits because the callers pass names that read_name() has already cut to MAX_NAME. */
  strcpy(variables[variable_count].name, name);
  variables[variable_count].value = 0;
  return &variables[variable_count++];
}

static long f_abs(long *a, int n)
{
  return a[0] < 0 ? -a[0] : a[0];
}

static long f_min(long *a, int n)
{
  long m = a[0];
  int i;

  for (i = 1; i < n; ++i)
    if (a[i] < m)
      m = a[i];
  return m;
}

static long f_max(long *a, int n)
{
  long m = a[0];
  int i;

  for (i = 1; i < n; ++i)
    if (a[i] > m)
      m = a[i];
  return m;
}

/* Euclid's method: gcd(12, 18) goes to (18, 12), (12, 6) and (6, 0), giving 6. A smaller first
   argument only costs one extra step, which swaps the two. */
static long gcd(long a, long b)
{
  return b == 0 ? a : gcd(b, a % b);
}

static long f_gcd(long *a, int n)
{
  /* Works on magnitudes so that the sign of an argument does not reach the result. */
  return gcd(a[0] < 0 ? -a[0] : a[0], a[1] < 0 ? -a[1] : a[1]);
}

static long factorial(long n)
{
  return n <= 1 ? 1 : n * factorial(n - 1);
}

static long f_fact(long *a, int n)
{
  /* 12! is 479001600, the last factorial that fits in 32 bits with a sign. */
  if (a[0] < 0 || a[0] > 12)
    error("fact takes 0 to 12");
  return factorial(a[0]);
}

/* Squares the result for half the exponent, so the depth grows with the number of bits: for 3 to
   the 5th, half is 9 and the result is 9 * 9 * 3 = 243. */
static long power(long base, long exponent)
{
  long half;

  if (exponent == 0)
    return 1;
  half = power(base, exponent / 2);
  return exponent % 2 ? half * half * base : half * half;
}

static long f_pow(long *a, int n)
{
  if (a[1] < 0)
    error("negative exponent");
  return power(a[0], a[1]);
}

/* Binary search for the largest whole number whose square does not exceed the argument, so the
   root of 10 is 3. */
static long f_sqrt(long *a, int n)
{
  long low = 0, high = 46341L, middle;

  if (a[0] < 0)
    error("square root of a negative number");
  while (low < high) {
    /* Rounds up so that the range always shrinks. With low 3 and high 4, rounding down would give
       3 again and low = middle would loop forever. */
    middle = (low + high + 1) / 2;
    if (middle * middle <= a[0])
      low = middle;
    else
      high = middle - 1;
  }
  return low;
}

/* name_value() stops at the null name, so that entry must remain last. */
static const struct function functions[] = {
  { "abs", 1, f_abs }, { "min", -2, f_min }, { "max", -2, f_max }, { "gcd", 2, f_gcd },
  { "fact", 1, f_fact }, { "pow", 2, f_pow }, { "sqrt", 1, f_sqrt }, { 0, 0, 0 }
};

/* Declared early because arguments and parentheses contain whole expressions, which makes the
   parsing functions call each other in a circle. */
static long conditional(void);

static long call_function(const struct function *f)
{
  /* The array is local, so a nested call such as max(1, gcd(4, 6)) collects its arguments without
     disturbing the outer one. */
  long arguments[MAX_ARGUMENTS];
  int count = 0;

  expect(T_LPAREN, "( expected after a function name");
  if (token != T_RPAREN) {
    for (;;) {
      if (count == MAX_ARGUMENTS)
        error("too many arguments");
      arguments[count++] = conditional();
      if (token != T_COMMA)
        break;
      next();
    }
  }
  expect(T_RPAREN, ") expected");
  /* Checked before the call because the functions index their arguments without looking at the
     count: f_gcd() reads a[1], and f_min() reads a[0]. */
  if (f->arguments >= 0 ? count != f->arguments : count < -f->arguments)
    error("wrong number of arguments");
  return f->call(arguments, count);
}

/* Function names are tried first, then last, then the variables, so a variable that shares one of
   those names can be assigned but not read back. */
static long name_value(void)
{
  const struct function *f;
  struct variable *v;
  char name[MAX_NAME + 1];

  /* Copied before next(), which overwrites token_name if another name follows. */
  strcpy(name, token_name);
  next();
  for (f = functions; f->name; ++f)
    if (strcmp(f->name, name) == 0)
      return call_function(f);
  if (strcmp(name, "last") == 0)
    return last_value;
  v = lookup(name, 0);
  if (!v)
    error("unknown variable");
  return v->value;
}

/* Calls itself for a prefix operator, so these bind tighter than any binary one and may be
   stacked, as in -~5. On return, token is the first one after the value. */
static long unary(void)
{
  long value;

  switch (token) {
  case T_MINUS: next(); return -unary();
  case T_TILDE: next(); return ~unary();
  case T_NOT: next(); return !unary();
  case T_PLUS: next(); return unary();
  case T_NUMBER: value = token_value; next(); return value;
  case T_NAME: return name_value();
  case T_LPAREN:
    next();
    value = conditional();
    expect(T_RPAREN, ") expected");
    return value;
  default:
    error("value expected");
  }
  return 0;
}

/* Serves both / and %, so the zero check covers the two. Division truncates toward zero: -7 / 2 is
   -3 and -7 % 2 is -1. */
static long divide(long a, long b, int remainder)
{
  if (b == 0)
    error("division by zero");
  return remainder ? a % b : a / b;
}

/* One function covers the ten binary levels, 0 for || up to 9 for * / %. Operands come from the
   next level up, so 2 + 3 * 4 multiplies first, and the loop gathers equal operators from the
   left: 10 - 3 - 2 is 5. */
static long binary(int level)
{
  long left, right;
  enum token op;

  if (level == 10)
    return unary();
  left = binary(level + 1);
  for (;;) {
    op = token;
    switch (level) {
    case 0: if (op != T_OROR) return left; break;
    case 1: if (op != T_ANDAND) return left; break;
    case 2: if (op != T_OR) return left; break;
    case 3: if (op != T_XOR) return left; break;
    case 4: if (op != T_AND) return left; break;
    case 5: if (op != T_EQ && op != T_NE) return left; break;
    case 6: if (op < T_LT || op > T_GE) return left; break;
    case 7: if (op != T_SHL && op != T_SHR) return left; break;
    case 8: if (op != T_PLUS && op != T_MINUS) return left; break;
    case 9: if (op < T_TIMES || op > T_MODULO) return left; break;
    }
    next();
    /* The right side is evaluated as it is parsed, even for || and &&, so 0 && 1 / 0 still reports
       a division by zero. */
    right = binary(level + 1);
    switch (op) {
    case T_OROR: left = left || right; break;
    case T_ANDAND: left = left && right; break;
    case T_OR: left |= right; break;
    case T_XOR: left ^= right; break;
    case T_AND: left &= right; break;
    case T_EQ: left = left == right; break;
    case T_NE: left = left != right; break;
    case T_LT: left = left < right; break;
    case T_LE: left = left <= right; break;
    case T_GT: left = left > right; break;
    case T_GE: left = left >= right; break;
    case T_SHL: left <<= (int)right; break;
    case T_SHR: left >>= (int)right; break;
    case T_PLUS: left += right; break;
    case T_MINUS: left -= right; break;
    case T_TIMES: left *= right; break;
    case T_DIVIDE: left = divide(left, right, 0); break;
    case T_MODULO: left = divide(left, right, 1); break;
    default: break;
    }
  }
}

static long conditional(void)
{
  long test = binary(0);
  long yes, no;

  if (token != T_QUESTION)
    return test;
  next();
  /* Both branches are evaluated and one result is then chosen. The recursion makes ?: group to the
     right, so a ? b : c ? d : e nests in the last part. */
  yes = conditional();
  expect(T_COLON, ": expected");
  no = conditional();
  return test ? yes : no;
}

static void print_in_base(unsigned long value, int base)
{
  char digits[33];
  int n = 0;

  /* Digits come out lowest first and are printed backwards: 10 in base 2 is stored as 0, 1, 0, 1.
     Testing at the end lets zero print as 0. */
  do {
    digits[n++] = "0123456789abcdef"[value % base];
    value /= base;
  } while (value);
  while (n)
    putchar(digits[--n]);
  putchar('\n');
}

static void show_variables(void)
{
  int i;

  if (variable_count == 0)
    printf("no variables\n");
  for (i = 0; i < variable_count; ++i)
    printf("%-12s = %ld\n", variables[i].name, variables[i].value);
}

static void help(void)
{
  printf("expressions of 32-bit integers; name = expression assigns;\n");
  printf("functions: abs min max gcd fact pow sqrt; last is the last value;\n");
  printf("commands: hex oct bin EXPRESSION, vars, help, quit\n");
}

/* Returns 1 if the line was a command and 0 if statement() should treat it as an expression. It
   runs before the test for an assignment, so a line that begins with a command word is not taken
   as one. */
static int command(void)
{
  static const char *const bases[] = { "hex", "oct", "bin" };
  static const int radix[] = { 16, 8, 2 };
  int i;

  if (token != T_NAME)
    return 0;
  for (i = 0; i < 3; ++i)
    if (strcmp(token_name, bases[i]) == 0) {
      next();
      last_value = conditional();
      /* The cast makes a negative value print as its two's complement bit pattern instead of with
         a sign. */
      print_in_base((unsigned long)last_value, radix[i]);
      return 1;
    }
  if (strcmp(token_name, "vars") == 0)
    show_variables();
  else if (strcmp(token_name, "help") == 0)
    help();
  else if (strcmp(token_name, "quit") == 0)
    exit(0);
  else
    return 0;
  return 1;
}

static void statement(const char *line)
{
  const char *start = line;
  struct variable *v;

  input = line;
  next();
  if (token == T_END || command())
    return;
  if (token == T_NAME) {
    /* Looks one token past the name to tell an assignment from an expression. x == 3 arrives as
       T_EQ and so counts as an expression; either way input goes back to the start of the line. */
    next();
    if (token == T_ASSIGN) {
      input = start;
      next();
      /* Looked up before the right side is read, since token_name would by then hold another name.
         A new variable thus exists as 0 while its own expression is evaluated. */
      v = lookup(token_name, 1);
      next();
      next();
      v->value = last_value = conditional();
      expect(T_END, "end of line expected");
      return;
    }
    input = start;
    next();
  }
  last_value = conditional();
  expect(T_END, "end of line expected");
  printf("%ld\n", last_value);
}

int main(void)
{
  char line[200];

  printf("calc: type help for help\n");
  for (;;) {
    printf("> ");
    fflush(stdout);
    if (!fgets(line, sizeof line, stdin))
      break;
    /* Set again for each line. The direct return is 0 and runs the statement; after error() it
       returns 1, and the loop simply prompts again with the variables kept. */
    if (setjmp(on_error) == 0)
      statement(line);
  }
  return 0;
}
