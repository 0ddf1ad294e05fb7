package sqlitedb

import "encoding/json"

// Row is one result row by column name: texts as string, numbers as json.Number,
// NULL as nil.
type Row map[string]any

// Str is the column's text; "" for NULL or a number.
func (r Row) Str(column string) string {
	s, _ := r[column].(string)
	return s
}

// Int is the column's integer; 0 for NULL, a text or a fraction.
func (r Row) Int(column string) int64 {
	switch v := r[column].(type) {
	case json.Number:
		n, _ := v.Int64()
		return n
	}
	return 0
}

// Bool is true for a non-zero integer column.
func (r Row) Bool(column string) bool { return r.Int(column) != 0 }
