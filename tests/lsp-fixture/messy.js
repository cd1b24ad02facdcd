export function   messy( a,b ){
return a+b}
