// Two names, one of which unused.js imports without using it.
export const first = 'a';
export const second = 'b';
