/* vm: assembles, lists and runs programs for a small stack machine.
 *
 *   vm run FILE      assembles FILE and runs it
 *   vm list FILE     assembles FILE and lists the code
 *   vm demo          runs the programs built in
 *
 * A source line holds a label ("name:"), an instruction and its operand,
 * or both; ';' begins a comment. The machine has a data stack of words, a
 * return stack and 64 words of memory.
 */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#define CODE_SIZE 1024
#define STACK_SIZE 64
#define MEMORY_SIZE 64
#define MAX_LABELS 64
#define MAX_FIXUPS 128
#define MAX_LABEL 15
/* Bounds a run, so a program that jumps in a circle still ends, with a fault. */
#define STEP_LIMIT 100000L

enum operand { NONE, NUMBER, ADDRESS };

struct machine;
typedef void (*handler_t)(struct machine *m);

/* An entry's position in the opcodes table is the word that stands for it in the code; operand
   tells the assembler, the lister and the run loop whether a second word follows. */
struct opcode {
  const char *name;
  enum operand operand;
  handler_t run;
};

/* An instruction takes one word of code, or two when it has an operand. depth and return_depth
   count the entries in use, so the top of the stack is stack[depth - 1] and 0 means empty. */
struct machine {
  int code[CODE_SIZE];
  int length;
  int stack[STACK_SIZE];
  int depth;
  int returns[STACK_SIZE];
  int return_depth;
  int memory[MEMORY_SIZE];
  /* While a handler runs, pc has already passed the instruction and its operand, so a drop on an
     empty stack at address 0 is reported as a fault at 1. */
  int pc;
  int operand;
  int halted;
  long steps;
};

struct label {
  char name[MAX_LABEL + 1];
  int address;
};

/* A use of a label not yet defined: at is the code word to fill in once the whole source is read,
   and line is kept for the message if the label never appears. */
struct fixup {
  char name[MAX_LABEL + 1];
  int at;
  int line;
};

static struct label labels[MAX_LABELS];
static int label_count;
static struct fixup fixups[MAX_FIXUPS];
static int fixup_count;
static int errors;
static struct machine machine;

/* Setting halted only stops the loop in run; the handler that faulted carries on to its end. The
   helpers therefore return harmless values after a fault, and one instruction can report more than
   one. */
static void fault(struct machine *m, const char *what)
{
  printf("fault at %d: %s\n", m->pc, what);
  m->halted = 1;
}

static void push(struct machine *m, int value)
{
  if (m->depth == STACK_SIZE)
    fault(m, "stack overflow");
  else
    m->stack[m->depth++] = value;
}

static int pop(struct machine *m)
{
  if (m->depth == 0) {
    fault(m, "stack underflow");
    return 0;
  }
  return m->stack[--m->depth];
}

/* Returns 0 for a bad address, so the caller's index into memory stays in range while the fault
   ends the run. */
static int cell(struct machine *m, int address)
{
  if (address < 0 || address >= MEMORY_SIZE) {
    fault(m, "address outside memory");
    return 0;
  }
  return address;
}

static void op_halt(struct machine *m) { m->halted = 1; }
static void op_push(struct machine *m) { push(m, m->operand); }
static void op_drop(struct machine *m) { pop(m); }

static void op_dup(struct machine *m)
{
  int a = pop(m);

  push(m, a);
  push(m, a);
}

static void op_swap(struct machine *m)
{
  int b = pop(m);
  int a = pop(m);

  push(m, b);
  push(m, a);
}

/* The second value is copied to the top: 3 4 becomes 3 4 3. */
static void op_over(struct machine *m)
{
  int b = pop(m);
  int a = pop(m);

  push(m, a);
  push(m, b);
  push(m, a);
}

/* C doesn't fix which pop happens first, which makes no difference to a sum or a product.
   Operations where order counts take the top value in a statement of its own. */
static void op_add(struct machine *m) { push(m, pop(m) + pop(m)); }
static void op_mul(struct machine *m) { push(m, pop(m) * pop(m)); }

/* The top of the stack is the right operand: push 7, push 2, sub leaves 5. */
static void op_sub(struct machine *m)
{
  int b = pop(m);

  push(m, pop(m) - b);
}

/* Both operands are gone from the stack even when the division faults. C rounds the quotient
   towards zero, so -7 and 2 give -3, and mod gives -1. */
static void op_div(struct machine *m)
{
  int b = pop(m);
  int a = pop(m);

  if (b == 0)
    fault(m, "division by zero");
  else
    push(m, a / b);
}

static void op_mod(struct machine *m)
{
  int b = pop(m);
  int a = pop(m);

  if (b == 0)
    fault(m, "division by zero");
  else
    push(m, a % b);
}

static void op_eq(struct machine *m) { push(m, pop(m) == pop(m)); }

static void op_lt(struct machine *m)
{
  int b = pop(m);

  push(m, pop(m) < b);
}

static void op_not(struct machine *m) { push(m, !pop(m)); }
static void op_jmp(struct machine *m) { m->pc = m->operand; }

/* The tested value is consumed whether or not the jump is taken. Without a jump, pc already stands
   at the next instruction. */
static void op_jz(struct machine *m)
{
  if (pop(m) == 0)
    m->pc = m->operand;
}

static void op_jnz(struct machine *m)
{
  if (pop(m) != 0)
    m->pc = m->operand;
}

static void op_call(struct machine *m)
{
  if (m->return_depth == STACK_SIZE) {
    fault(m, "return stack overflow");
    return;
  }
  /* pc is already past the operand, so it is the return address: a call at 3 fills words 3 and 4
     and saves 5. */
  m->returns[m->return_depth++] = m->pc;
  m->pc = m->operand;
}

static void op_ret(struct machine *m)
{
  if (m->return_depth == 0)
    fault(m, "return without call");
  else
    m->pc = m->returns[--m->return_depth];
}

static void op_load(struct machine *m) { push(m, m->memory[cell(m, pop(m))]); }

/* The address is on top with the value beneath it: push 7, push 0, store puts 7 in memory[0]. */
static void op_store(struct machine *m)
{
  int address = cell(m, pop(m));

  m->memory[address] = pop(m);
}

static void op_print(struct machine *m) { printf("%d ", pop(m)); }
static void op_emit(struct machine *m) { putchar(pop(m)); }
static void op_newline(struct machine *m) { putchar('\n'); }

/* The entry with a null name ends the search in find_opcode and must stay last. Reordering the
   others only changes the numbers in the code, as nothing else refers to them by position. */
static const struct opcode opcodes[] = {
  { "halt", NONE, op_halt },     { "push", NUMBER, op_push },  { "drop", NONE, op_drop },
  { "dup", NONE, op_dup },       { "swap", NONE, op_swap },    { "over", NONE, op_over },
  { "add", NONE, op_add },       { "sub", NONE, op_sub },      { "mul", NONE, op_mul },
  { "div", NONE, op_div },       { "mod", NONE, op_mod },      { "eq", NONE, op_eq },
  { "lt", NONE, op_lt },         { "not", NONE, op_not },      { "jmp", ADDRESS, op_jmp },
  { "jz", ADDRESS, op_jz },      { "jnz", ADDRESS, op_jnz },   { "call", ADDRESS, op_call },
  { "ret", NONE, op_ret },       { "load", NONE, op_load },    { "store", NONE, op_store },
  { "print", NONE, op_print },   { "emit", NONE, op_emit },    { "nl", NONE, op_newline },
  { 0, NONE, 0 }
};

/* The 1 taken off is the closing entry, which has no handler to call. */
#define OPCODE_COUNT (sizeof opcodes / sizeof opcodes[0] - 1)

static void complain(int line, const char *what, const char *text)
{
  printf("line %d: %s: %s\n", line, what, text);
  ++errors;
}

static char *skip_blanks(char *p)
{
  while (*p == ' ' || *p == '\t')
    ++p;
  return p;
}

/* Copies at most size - 1 characters but moves past the whole word, so the rest of a long word is
   not read as the next one. At the end of the line or at a comment the word comes out empty, which
   callers take as "nothing there". */
static char *take_word(char *p, char *word, int size)
{
  int n = 0;

  while (*p && *p != ' ' && *p != '\t' && *p != ';' && *p != '\n') {
    if (n < size - 1)
      word[n++] = *p;
    ++p;
  }
  word[n] = '\0';
  return p;
}

static int find_opcode(const char *name)
{
  int i;

  for (i = 0; opcodes[i].name; ++i)
    if (strcmp(opcodes[i].name, name) == 0)
      return i;
  return -1;
}

/* Addresses are never negative, so -1 can mean that the label is not defined, or not yet. */
static int find_label(const char *name)
{
  int i;

  for (i = 0; i < label_count; ++i)
    if (strcmp(labels[i].name, name) == 0)
      return labels[i].address;
  return -1;
}

static void define_label(const char *name, int address, int line)
{
  if (find_label(name) >= 0) {
    complain(line, "label defined twice", name);
    return;
  }
  if (label_count == MAX_LABELS) {
    complain(line, "too many labels", name);
    return;
  }
  strcpy(labels[label_count].name, name);
  labels[label_count++].address = address;
}

/* Takes a decimal number or a character in quotes, either with a minus sign: -12 gives -12 and 'h'
   gives its character code. A number must reach the end of the word, so 12x is refused although
   value has been set by then. */
static int parse_number(const char *text, int *value)
{
  int sign = 1;
  int n = 0;

  if (*text == '-') {
    sign = -1;
    ++text;
  }
  if (*text == '\'' && text[1] && text[2] == '\'') {
    *value = sign * text[1];
    return 1;
  }
  if (*text < '0' || *text > '9')
    return 0;
  while (*text >= '0' && *text <= '9')
    n = n * 10 + (*text++ - '0');
  *value = sign * n;
  return *text == '\0';
}

static void emit(struct machine *m, int word, int line)
{
  if (m->length == CODE_SIZE)
    complain(line, "program too long", "");
  else
    m->code[m->length++] = word;
}

static void remember_fixup(const char *name, int at, int line)
{
  if (fixup_count == MAX_FIXUPS) {
    complain(line, "too many forward references", name);
    return;
  }
  strcpy(fixups[fixup_count].name, name);
  fixups[fixup_count].at = at;
  fixups[fixup_count++].line = line;
}

/* Emits the operand word right after the instruction's. An error is only counted, so later lines
   are still checked; the count keeps the program from being listed or run. */
static void assemble_operand(struct machine *m, enum operand kind, char *word, int line)
{
  int value;

  if (!*word) {
    complain(line, "operand missing", "");
    return;
  }
  if (kind == NUMBER) {
    if (!parse_number(word, &value))
      complain(line, "not a number", word);
    emit(m, value, line);
    return;
  }
  value = find_label(word);
  /* This must come before emit, while length is still the index of the word about to be written.
     The -1 emitted there holds the place until resolve_fixups overwrites it. */
  if (value < 0)
    remember_fixup(word, m->length, line);
  emit(m, value, line);
}

static void assemble_line(struct machine *m, char *text, int line)
{
  char word[MAX_LABEL + 1];
  int op;
  size_t n;

  text = skip_blanks(text);
  text = take_word(text, word, sizeof word);
  n = strlen(word);
  /* A label gets the address of the next word to be emitted, so one alone on its line names the
     instruction on a later line, and several can share an address. */
  if (n && word[n - 1] == ':') {
    word[n - 1] = '\0';
    define_label(word, m->length, line);
    text = take_word(skip_blanks(text), word, sizeof word);
  }
  if (!*word)
    return;
  op = find_opcode(word);
  if (op < 0) {
    complain(line, "unknown instruction", word);
    return;
  }
  emit(m, op, line);
  if (opcodes[op].operand != NONE) {
    take_word(skip_blanks(text), word, sizeof word);
    assemble_operand(m, opcodes[op].operand, word, line);
  }
}

/* Runs after the last line, when every label is known, and so allows jumps forward. */
static void resolve_fixups(struct machine *m)
{
  int i;
  int address;

  for (i = 0; i < fixup_count; ++i) {
    address = find_label(fixups[i].name);
    if (address < 0)
      complain(fixups[i].line, "undefined label", fixups[i].name);
    else
      m->code[fixups[i].at] = address;
  }
}

/* Needed before each program because the machine and the label tables are shared. Zeroing the
   counts is enough to empty the tables. */
static void reset(struct machine *m)
{
  memset(m, 0, sizeof *m);
  label_count = 0;
  fixup_count = 0;
  errors = 0;
}

static int assemble_text(struct machine *m, const char *const *lines)
{
  char copy[120];
  int line;

  reset(m);
  for (line = 0; lines[line]; ++line) {
    strncpy(copy, lines[line], sizeof copy - 1);
    /* strncpy writes no terminator when the source fills the space, so it is set here. */
    copy[sizeof copy - 1] = '\0';
    assemble_line(m, copy, line + 1);
  }
  resolve_fixups(m);
  return errors == 0;
}

static int assemble_file(struct machine *m, const char *name)
{
  char text[120];
  FILE *file = fopen(name, "r");
  int line = 0;

  if (!file) {
    printf("vm: %s: cannot open\n", name);
    return 0;
  }
  reset(m);
  while (fgets(text, sizeof text, file))
    assemble_line(m, text, ++line);
  fclose(file);
  resolve_fixups(m);
  return errors == 0;
}

static const char *label_at(int address)
{
  int i;

  for (i = 0; i < label_count; ++i)
    if (labels[i].address == address)
      return labels[i].name;
  return 0;
}

/* Walks the code as run does, stepping over operands by the opcode's kind; otherwise an operand
   would be shown as an instruction. */
static void list(struct machine *m)
{
  int pc = 0;
  int op;
  const char *name;

  while (pc < m->length) {
    name = label_at(pc);
    if (name)
      printf("%s:\n", name);
    op = m->code[pc];
    /* As unsigned, a negative word becomes a large number, so one comparison rejects both ends of
       the range. */
    printf("%4d  %-6s", pc, (unsigned)op < OPCODE_COUNT ? opcodes[op].name : "?");
    ++pc;
    switch ((unsigned)op < OPCODE_COUNT ? opcodes[op].operand : NONE) {
    case NUMBER:
      printf(" %d", m->code[pc++]);
      break;
    case ADDRESS:
      name = label_at(m->code[pc]);
      if (name)
        printf(" %s", name);
      else
        printf(" %d", m->code[pc]);
      ++pc;
      break;
    case NONE:
      break;
    }
    putchar('\n');
  }
}

/* Checks pc, then the step limit, then the opcode before each call, since the handlers themselves
   check only their stacks, addresses and divisors. A run cut off by the limit reports 100001
   steps, as the count is raised before the test. */
static void run(struct machine *m)
{
  int op;

  m->pc = 0;
  while (!m->halted) {
    if (m->pc < 0 || m->pc >= m->length) {
      fault(m, "outside the program");
      break;
    }
    if (++m->steps > STEP_LIMIT) {
      fault(m, "too many steps");
      break;
    }
    op = m->code[m->pc++];
    if ((unsigned)op >= OPCODE_COUNT) {
      fault(m, "bad instruction");
      break;
    }
    if (opcodes[op].operand != NONE)
      m->operand = m->code[m->pc++];
    opcodes[op].run(m);
  }
  printf("\n%ld steps, %d left on the stack\n", m->steps, m->depth);
}

/* Prints the squares from 1 to 100. The counter stays on the stack under the work, so 11 is left
   there at the end. */
static const char *const squares[] = {
  "        push 1", "loop:   dup", "        dup", "        mul", "        print",
  "        push 1", "        add", "        dup", "        push 11", "        lt",
  "        jnz loop", "        nl", "        halt", 0
};

/* Prints 1! to 7!, the last being 5040. fact replaces n by n!: it keeps n on the data stack while
   it calls itself for n - 1, then multiplies; below 2 it returns n itself. */
static const char *const factorials[] = {
  "        push 1", "next:   dup", "        call fact", "        print", "        push 1",
  "        add", "        dup", "        push 8", "        lt", "        jnz next",
  "        nl", "        halt", "fact:   dup", "        push 2", "        lt",
  "        jnz done", "        dup", "        push 1", "        sub", "        call fact",
  "        mul", "done:   ret", 0
};

static const char *const greeting[] = {
  "        push 'h'", "        emit", "        push 'i'", "        emit", "        nl",
  "        push 7", "        push 0", "        store", "        push 0", "        load",
  "        print", "        nl", "        halt", 0
};

static const char *const *const demos[] = { squares, factorials, greeting, 0 };

static void demo(void)
{
  int i;

  for (i = 0; demos[i]; ++i) {
    if (assemble_text(&machine, demos[i])) {
      list(&machine);
      run(&machine);
    }
  }
}

static void usage(void)
{
  printf("usage: vm run FILE | vm list FILE | vm demo\n");
  exit(2);
}

int main(int argc, char **argv)
{
  if (argc == 2 && strcmp(argv[1], "demo") == 0) {
    demo();
    return 0;
  }
  if (argc != 3)
    usage();
  /* The file is assembled before the command word is looked at, so a file with errors ends with
     status 1 even if the command is unknown. */
  if (!assemble_file(&machine, argv[2]))
    return 1;
  if (strcmp(argv[1], "run") == 0)
    run(&machine);
  else if (strcmp(argv[1], "list") == 0)
    list(&machine);
  else
    usage();
  return 0;
}
