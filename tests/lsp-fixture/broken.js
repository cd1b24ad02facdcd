// A deliberate type error for the language server to report.
const count = 5;
count.toUpperCase();
