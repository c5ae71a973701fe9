/* maze: draws a random maze and its shortest path.
 *
 *   maze [-w WIDTH] [-h HEIGHT] [-s SEED] [-a dfs|prim|binary] [-p] [-r]
 *
 * The maze is carved by a depth-first walk (recursive), by Prim's method
 * or as a binary tree; -p marks the shortest path from the top left to the
 * bottom right, found breadth first; -r prints the dead ends and the
 * longest corridor as well.
 */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#define MAX_WIDTH 38
#define MAX_HEIGHT 22
#define CELLS (MAX_WIDTH * MAX_HEIGHT)

/* A direction bit that is set means the side is open, not walled. The remaining bits are marks
   kept in the same byte, which holds the seven of them. */
#define NORTH 1
#define EAST 2
#define SOUTH 4
#define WEST 8
#define VISITED 16
#define ON_PATH 32
#define FRONTIER 64

typedef void (*carver_t)(void);

struct algorithm {
  const char *name;
  carver_t carve;
};

static unsigned char grid[MAX_HEIGHT][MAX_WIDTH];
static int width = 20;
static int height = 12;
static unsigned long seed = 1;
static int distance[CELLS];
static int previous[CELLS];
static int queue[CELLS];

/* These four tables share one index, clockwise from north, so the opposite of direction d is (d +
   2) % 4. */
static const int wall_of[4] = { NORTH, EAST, SOUTH, WEST };
static const int opposite_of[4] = { SOUTH, WEST, NORTH, EAST };
static const int step_x[4] = { 0, 1, 0, -1 };
static const int step_y[4] = { -1, 0, 1, 0 };

/* Advances the shared seed, so the same seed and options give the same maze as long as the order
   of calls stays the same. From seed 1 the first draw is 16838, and random_below(4) gives 2. n
   must not be 0. */
static unsigned random_below(unsigned n)
{
  seed = seed * 1103515245UL + 12345UL;
  return (unsigned)((seed >> 16) & 0x7FFF) % n;
}

/* Fisher-Yates: each place from the last down is swapped with a random one at or before it. */
static void shuffle(int *values, int count)
{
  int i, j, t;

  for (i = count - 1; i > 0; --i) {
    j = (int)random_below((unsigned)(i + 1));
    t = values[i];
    values[i] = values[j];
    values[j] = t;
  }
}

static int inside(int x, int y)
{
  return x >= 0 && y >= 0 && x < width && y < height;
}

/* Sets the bit on both cells, so either one can be asked whether the passage is open. The caller
   must make sure that the neighbour is inside the maze. */
static void open_wall(int x, int y, int direction)
{
  grid[y][x] |= (unsigned char)wall_of[direction];
  grid[y + step_y[direction]][x + step_x[direction]] |= (unsigned char)opposite_of[direction];
}

static void clear_grid(void)
{
  memset(grid, 0, sizeof grid);
}

/* Opens a wall only toward a cell not yet visited, so the passages form a tree with exactly one
   path between two cells. The recursion can go as deep as there are cells, at most 836. */
static void walk(int x, int y)
{
  int order[4];
  int i, nx, ny;

  grid[y][x] |= VISITED;
  for (i = 0; i < 4; ++i)
    order[i] = i;
  shuffle(order, 4);
  for (i = 0; i < 4; ++i) {
    nx = x + step_x[order[i]];
    ny = y + step_y[order[i]];
    /* Tested anew on each turn, because the walk into an earlier neighbour may have reached this
       one meanwhile. */
    if (inside(nx, ny) && !(grid[ny][nx] & VISITED)) {
      open_wall(x, y, order[i]);
      walk(nx, ny);
    }
  }
}

static void carve_dfs(void)
{
  walk(0, 0);
}

static int frontier[CELLS];
static int frontier_count;

/* FRONTIER is not cleared while carving, so a cell enters the list at most once and CELLS entries
   are enough. */
static void add_frontier(int x, int y)
{
  if (inside(x, y) && !(grid[y][x] & (VISITED | FRONTIER))) {
    grid[y][x] |= FRONTIER;
    frontier[frontier_count++] = y * width + x;
  }
}

static void mark_in(int x, int y)
{
  int d;

  grid[y][x] |= VISITED;
  for (d = 0; d < 4; ++d)
    add_frontier(x + step_x[d], y + step_y[d]);
}

static void carve_prim(void)
{
  int pick, cell, x, y, d, start, nx, ny;

  frontier_count = 0;
  mark_in(0, 0);
  while (frontier_count) {
    pick = (int)random_below((unsigned)frontier_count);
    cell = frontier[pick];
    /* Fills the gap with the last entry, which removes the pick without shifting the rest; their
       order does not matter. */
    frontier[pick] = frontier[--frontier_count];
    x = cell % width;
    y = cell / width;
    start = (int)random_below(4);
    /* A frontier cell was added by a visited neighbour, so one is always found. Stopping at the
       first joins the cell exactly once and avoids loops, and the random start varies which
       neighbour is used. */
    for (d = 0; d < 4; ++d) {
      nx = x + step_x[(start + d) % 4];
      ny = y + step_y[(start + d) % 4];
      if (inside(nx, ny) && (grid[ny][nx] & VISITED)) {
        open_wall(x, y, (start + d) % 4);
        break;
      }
    }
    mark_in(x, y);
  }
}

static void carve_binary(void)
{
  int x, y;

  for (y = 0; y < height; ++y)
    for (x = 0; x < width; ++x) {
      /* Each cell opens north or east. The top row can only go east and the last column only
         north, so the top right corner opens nothing and the others lead toward it. */
      if (y > 0 && (x == width - 1 || random_below(2)))
        open_wall(x, y, 0);
      else if (x < width - 1)
        open_wall(x, y, 1);
    }
}

static const struct algorithm algorithms[] = {
  { "dfs", carve_dfs }, { "prim", carve_prim }, { "binary", carve_binary }, { 0, 0 }
};

/* Breadth-first search from cell 0, numbered y * width + x. Returns the steps to the bottom right,
   one less than the cells on the path, or -1 if it is not reached. */
static int solve(void)
{
  int head = 0, tail = 0, cell, x, y, d, next, goal = width * height - 1;

  for (cell = 0; cell < width * height; ++cell)
    distance[cell] = -1;
  distance[0] = 0;
  queue[tail++] = 0;
  while (head < tail) {
    cell = queue[head++];
    if (cell == goal)
      break;
    x = cell % width;
    y = cell / width;
    for (d = 0; d < 4; ++d) {
      if (!(grid[y][x] & wall_of[d]))
        continue;
      /* Needs no bounds check, since walls are opened only toward cells inside the maze. */
      next = (y + step_y[d]) * width + x + step_x[d];
      /* -1 means not reached yet. The first arrival is by a shortest way, and as a cell is queued
         only then, the queue cannot outgrow CELLS. */
      if (distance[next] < 0) {
        distance[next] = distance[cell] + 1;
        previous[next] = cell;
        queue[tail++] = next;
      }
    }
  }
  if (distance[goal] < 0)
    return -1;
  /* Follows previous back from the goal. Cell 0 has no predecessor, so the loop stops there and
     the start is marked separately. */
  for (cell = goal; cell != 0; cell = previous[cell])
    grid[cell / width][cell % width] |= ON_PATH;
  grid[0][0] |= ON_PATH;
  return distance[goal];
}

static void print_top(void)
{
  int x;

  putchar('+');
  for (x = 0; x < width; ++x)
    printf(x == 0 ? "  +" : "--+");
  putchar('\n');
}

/* Draws only the east and south sides; the north side was printed with the row above, and the west
   side by the cell to the left. */
static void print_row(int y, int show_path)
{
  int x;

  putchar(y == 0 ? ' ' : '|');
  for (x = 0; x < width; ++x) {
    printf(show_path && (grid[y][x] & ON_PATH) ? "()" : "  ");
    /* The last cell has no EAST bit, so its way out is drawn as a special case. */
    putchar(grid[y][x] & EAST || (y == height - 1 && x == width - 1) ? ' ' : '|');
  }
  putchar('\n');
  putchar('+');
  for (x = 0; x < width; ++x)
    printf(grid[y][x] & SOUTH ? "  +" : "--+");
  putchar('\n');
}

static void print_maze(int show_path)
{
  int y;

  print_top();
  for (y = 0; y < height; ++y)
    print_row(y, show_path);
}

static int open_sides(int x, int y)
{
  int n = 0, d;

  for (d = 0; d < 4; ++d)
    if (grid[y][x] & wall_of[d])
      ++n;
  return n;
}

/* Follows cells with two open sides until a dead end or junction, never turning back toward from.
   The end cell is counted: three corridor cells before a dead end give 4. */
static int corridor_length(int x, int y, int from)
{
  int d, length = 1, found = 1;

  while (found && open_sides(x, y) == 2) {
    found = 0;
    for (d = 0; d < 4; ++d) {
      if (d == from || !(grid[y][x] & wall_of[d]))
        continue;
      x += step_x[d];
      y += step_y[d];
      from = (d + 2) % 4;
      ++length;
      found = 1;
      break;
    }
  }
  return length;
}

static void print_statistics(void)
{
  int x, y, d, dead_ends = 0, longest = 0, length;

  for (y = 0; y < height; ++y)
    for (x = 0; x < width; ++x) {
      if (open_sides(x, y) == 1)
        ++dead_ends;
      /* Corridors are measured only from their ends, so a cell in the middle is passed over; each
         corridor is therefore followed from both sides. */
      if (open_sides(x, y) == 2)
        continue;
      for (d = 0; d < 4; ++d) {
        if (!(grid[y][x] & wall_of[d]))
          continue;
        length = corridor_length(x + step_x[d], y + step_y[d], (d + 2) % 4);
        if (length > longest)
          longest = length;
      }
    }
  printf("%d dead ends, longest corridor %d cells\n", dead_ends, longest);
}

static void usage(void)
{
  fprintf(stderr, "usage: maze [-w WIDTH] [-h HEIGHT] [-s SEED] [-a dfs|prim|binary] [-p] [-r]\n");
  exit(2);
}

/* Text that is not a number reads as 0, which is below the lower limit of 2 and so leads to
   usage(), which exits. */
static int number(const char *text, int low, int high)
{
  int n = atoi(text);

  if (n < low || n > high)
    usage();
  return n;
}

static const struct algorithm *algorithm_named(const char *name)
{
  const struct algorithm *a;

  for (a = algorithms; a->name; ++a)
    if (strcmp(a->name, name) == 0)
      return a;
  usage();
  /* Not reached, since usage() ends the program. */
  return 0;
}

int main(int argc, char **argv)
{
  const struct algorithm *algorithm = &algorithms[0];
  int show_path = 0, statistics = 0, i, length;

  for (i = 1; i < argc; ++i) {
    if (argv[i][0] != '-' || argv[i][2])
      usage();
    switch (argv[i][1]) {
    /* The value is the next word; ++i steps onto it, and reaching argc means it is missing. */
    case 'w': if (++i == argc) usage(); width = number(argv[i], 2, MAX_WIDTH); break;
    case 'h': if (++i == argc) usage(); height = number(argv[i], 2, MAX_HEIGHT); break;
    case 's': if (++i == argc) usage(); seed = (unsigned long)atol(argv[i]); break;
    case 'a': if (++i == argc) usage(); algorithm = algorithm_named(argv[i]); break;
    case 'p': show_path = 1; break;
    case 'r': statistics = 1; break;
    default: usage();
    }
  }
  clear_grid();
  algorithm->carve();
  /* Solving must follow carving and come before printing, because print_row() shows the path from
     the ON_PATH marks that solve() leaves in the grid. */
  length = show_path ? solve() : 0;
  print_maze(show_path);
  if (show_path)
    printf("shortest path: %d steps\n", length);
  if (statistics)
    print_statistics();
  return 0;
}
