import type { FC } from 'react';
interface Props { readonly title: string; items?: Array<Map<string, number>> }
type Pick2<T, K extends keyof T> = { [P in K]: T[P] };
const id = <T,>(x: T): T => x;
const g = <U extends object>(u: U) => u as unknown as U;
export const List: FC<Props> = ({ title, items = [] }) => (
  <section aria-label={`list ${title}`}>
    {items.length > 0 && items.map((m, i) => <Row key={i} value={m} label='it"s' />)}
    <p>Don't stop: {title satisfies string}</p>
  </section>
);
enum Colour { Red = 'r', Green = `g` }
declare module 'x' { export const re: RegExp; }
const r = /<T>/u.test(title) ? 1 / 2 : 0;
