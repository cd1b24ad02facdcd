const A = () => <div/>;
const B = ({ items }) => (
  <ul className={`list ${items.length > 3 ? 'long' : "short"}`}>
    {/* a comment
        over lines */}
    {items.map((it, i) =>
      i % 2 ? <li key={i} data-x='y' {...it}>{it.name} &amp; it's {`${i}`}</li> : null
    )}
    <p title="multi
line">x {">"} y</p>
    <Foo.Bar render={() => <span>{a / b / c}</span>} re={/a\/b/g} />
    <></>
  </ul>
);
let d = a < b ? c / 2 : /re/.test(s);
const t = `outer ${`inner ${`deep ${x}`}`} end`;
function f() { return <a href="x">go</a>; }
